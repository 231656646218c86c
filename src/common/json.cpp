// The program's JSON: values keep their keys in insertion order and are written in one fixed form.
#include "common/json.hpp"

#include <string.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <utility>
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

// Counts the key comparisons of the readers' object indexes (json_key_comparisons).
std::atomic<std::uint64_t> key_comparisons{0};

struct CountedKeyEqual {
  bool operator()(const std::string& a, const std::string& b) const {
    key_comparisons.fetch_add(1, std::memory_order_relaxed);
    return a == b;
  }
};

using MemberList = std::vector<std::pair<const std::string, Json>>;

// One container being read: the value so far, and for an object the index of its keys and the
// key whose value comes next.
struct OpenContainer {
  Json value;
  std::unordered_map<std::string, size_t, std::hash<std::string>, CountedKeyEqual> key_index;
  std::string key;
};

// Which repeated keys refuse the text: none, every one, or one key of the top-level object.
struct UniqueKeys {
  bool everywhere = false;
  std::optional<std::string_view> at_top;
};

// Builds the value from the parser's events. The parser's own builder finds each key by walking
// the members before it, so one object of n members costs n * n / 2 comparisons: a hostile file
// of 90,000 members took seconds. Here a hash index per open object places each key at once; a
// repeated key keeps its first place and takes its last value, as the parser's builder does, or
// refuses the text when it must be unique. Nesting deeper than json_nesting_limit is refused
// at the opening bracket, so no deep value is ever built.
class ValueBuilder {
 public:
  explicit ValueBuilder(UniqueKeys unique_keys) : unique_keys_(unique_keys) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool value) { return place(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string&) { return place(Json(value)); }
  bool string(std::string& value) { return place(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool key(std::string& key) {
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(result_); }

 private:
  bool open(Json container) {
    // The depth of a container's start is the number of containers around it.
    if (open_.size() >= static_cast<size_t>(json_nesting_limit)) return false;
    open_.push_back(OpenContainer{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    Json done = std::move(open_.back().value);
    open_.pop_back();
    return place(std::move(done));
  }

  // Puts a finished value into the container around it, or makes it the result.
  bool place(Json value) {
    if (open_.empty()) {
      result_ = std::move(value);
      return true;
    }
    OpenContainer& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.get_ref<Json::array_t&>().push_back(std::move(value));
      return true;
    }
    // The ordered map's own insert would search every member first: its list is filled directly.
    auto& members = static_cast<MemberList&>(parent.value.get_ref<Json::object_t&>());
    const auto [slot, added] = parent.key_index.try_emplace(parent.key, members.size());
    if (!added) {
      const bool at_top = open_.size() == 1 && slot->first == unique_keys_.at_top;
      if (unique_keys_.everywhere || at_top) return false;
      // The text given first may be a password that a call names twice: it is overwritten
      // before it is freed, as the one that is kept is once it has been used.
      Json& replaced = members[slot->second].second;
      if (replaced.is_string()) {
        std::string& text = replaced.get_ref<std::string&>();
        ::explicit_bzero(text.data(), text.size());
      }
      replaced = std::move(value);
      return true;
    }
    members.emplace_back(std::move(parent.key), std::move(value));
    return true;
  }

  UniqueKeys unique_keys_;
  std::vector<OpenContainer> open_;
  Json result_;
};

// Only white space may surround the value: the parser itself would also take a leading byte-order
// mark, and would end the text at a NUL byte and ignore whatever follows it.
bool has_foreign_bytes(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

std::optional<Json> parse_checked(std::string_view text, UniqueKeys unique_keys) {
  if (has_foreign_bytes(text)) return std::nullopt;
  ValueBuilder builder(unique_keys);
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.take();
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
  return parse_checked(text, {});
}

std::optional<Json> parse_json_unique_keys(std::string_view text) {
  return parse_checked(text, {.everywhere = true, .at_top = std::nullopt});
}

std::optional<Json> parse_json_unique_top_key(std::string_view text, std::string_view key) {
  return parse_checked(text, {.everywhere = false, .at_top = key});
}

std::uint64_t json_key_comparisons() {
  return key_comparisons.load(std::memory_order_relaxed);
}

}  // namespace qorm
