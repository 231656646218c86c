// The program's JSON: values keep their keys in insertion order and are written in one fixed form.
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

#include "common/display_text.hpp"

namespace qorm {

namespace {

void write_value(std::string& out, const Json& value, int indent, int depth);

void new_line(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent * depth), ' ');
}

void write_value(std::string& out, const Json& value, int indent, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case Json::value_t::number_float:
      out += json_number(value.get<double>());
      return;
    case Json::value_t::string:
      out += json_string(value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) new_line(out, indent, depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      if (indent > 0 && !value.empty()) new_line(out, indent, depth);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) new_line(out, indent, depth + 1);
        out += json_string(key);
        out += indent > 0 ? ": " : ":";
        write_value(out, item, indent, depth + 1);
      }
      if (indent > 0 && !value.empty()) new_line(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

// Drops the plus sign and leading zeros of an exponent written by to_chars ("1e-07" -> "1e-7").
std::string tidy_exponent(std::string text) {
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  const auto digit = exponent.find_first_not_of('0');
  exponent = digit == std::string::npos ? "0" : exponent.substr(digit);
  return mantissa + "e" + sign + exponent;
}

// Rejects, while parsing, nesting deeper than json_nesting_limit and (when asked) objects that
// name a key twice. A refused container is not built at all, so no deep value ever exists.
class ParseChecker {
 public:
  explicit ParseChecker(bool unique_keys) : unique_keys_(unique_keys) {}

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    // Once refused, nothing more is kept: the parse goes on to its end, but builds nothing.
    if (refused_) return false;
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The depth of a container's start is the number of containers around it.
    if (opens && depth >= json_nesting_limit) {
      refused_ = true;
      return false;
    }
    if (!unique_keys_) return true;
    if (event == Json::parse_event_t::object_start) {
      if (keys_.size() <= static_cast<size_t>(depth)) keys_.resize(depth + 1);
      keys_[depth].clear();
    } else if (event == Json::parse_event_t::key) {
      auto& seen = keys_[depth - 1];
      if (!seen.insert(parsed.get<std::string>()).second) refused_ = true;
    }
    return true;
  }
  bool refused() const { return refused_; }

 private:
  bool unique_keys_;
  std::vector<std::set<std::string>> keys_;
  bool refused_ = false;
};

// Only white space may surround the value: the parser itself would also take a leading byte-order
// mark, and would end the text at a NUL byte and ignore whatever follows it.
bool has_foreign_bytes(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

std::optional<Json> parse_checked(std::string_view text, bool unique_keys) {
  if (has_foreign_bytes(text)) return std::nullopt;
  ParseChecker checker(unique_keys);
  Json value = Json::parse(
      text.begin(), text.end(),
      [&checker](int depth, Json::parse_event_t event, Json& parsed) {
        return checker(depth, event, parsed);
      },
      false);
  if (value.is_discarded() || checker.refused()) return std::nullopt;
  return value;
}

}  // namespace

std::string json_compact(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string json_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (ec != std::errc()) std::abort();  // 64 bytes hold every double in either form
  std::string text(buffer, end);
  if (!plain) return tidy_exponent(text);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string json_string(std::string_view text) {
  const std::string valid = display_text(text);
  std::string out;
  out.reserve(valid.size() + 2);
  out.push_back('"');
  for (const char c : valid) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char hex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(hex[(c >> 4) & 0xF]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::optional<Json> parse_json(std::string_view text) {
  return parse_checked(text, false);
}

std::optional<Json> parse_json_unique_keys(std::string_view text) {
  return parse_checked(text, true);
}

}  // namespace qorm
