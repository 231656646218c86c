// Knobs of the stand-in: standin.conf in the checkout root, with optional [when TEXT] sections.
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "standin.hpp"

namespace standin {

namespace {

// Treats spaces, tabs, carriage returns and newlines as blanks. A line made only of blanks becomes
// empty.
std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The empty check is needed because strtoll on "" stops at the terminator and would be read as 0.
// errno is cleared first so that an out-of-range value, which sets ERANGE, is rejected. Trailing
// characters after the number are rejected too.
bool parse_integer(const std::string& text, long long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

bool parse_real(const std::string& text, double* out) {
  // Rejected up front for the same reason as in parse_integer: an empty text would otherwise parse
  // as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (*end != '\0') return false;
  *out = value;
  return true;
}

// Returns whether the text was recognised. The output is left unchanged when it was not.
bool parse_flag(const std::string& text, bool* out) {
  if (text == "1" || text == "yes" || text == "true") return *out = true, true;
  if (text == "0" || text == "no" || text == "false") return *out = false, true;
  return false;
}

// Matching is exact and case-sensitive. On a miss, out keeps its old value.
bool choose(const std::string& value, std::initializer_list<const char*> allowed,
            std::string* out) {
  for (const char* name : allowed) {
    if (value == name) return *out = value, true;
  }
  return false;
}

// Accepts only -1000 through 1000 inclusive, so the cast to int cannot overflow.
bool small_integer(const std::string& value, int* out) {
  long long number = 0;
  if (!parse_integer(value, &number) || number < -1000 || number > 1000) return false;
  *out = static_cast<int>(number);
  return true;
}

// An empty value is accepted and clears the list, which makes tier_grid fall back to its built-in
// axis. Any other value must pass parse_number_list.
bool numbers(const std::string& value, std::vector<long long>* out) {
  bool ok = false;
  *out = parse_number_list(value, &ok);
  if (value.empty()) out->clear();
  return ok || value.empty();
}

// Always yields at least one item and keeps empty items: "" gives one empty item, and "a,,b" gives
// "a", "" and "b".
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> items;
  size_t from = 0;
  for (size_t comma = text.find(',');; comma = text.find(',', from)) {
    items.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
    if (comma == std::string::npos) return items;
    from = comma + 1;
  }
}

// Sets one knob; *known tells whether the name is a knob at all.
bool set_knob(Knobs& k, const std::string& key, const std::string& v, bool* known) {
  *known = true;
  // Each item is trimmed and blank items are dropped, so "a, ,b," gives a and b. An empty value
  // leaves no options.
  if (key == "options") {
    k.options.clear();
    for (const std::string& name : split_commas(v)) {
      if (!trim(name).empty()) k.options.push_back(trim(name));
    }
    return true;
  }
  if (key == "help_exit") return small_integer(v, &k.help_exit);
  if (key == "grid") return choose(v, {"small", "real"}, &k.grid);
  if (key == "tier_ratios") return numbers(v, &k.tier_ratios);
  if (key == "tier_pauses") return numbers(v, &k.tier_pauses);
  if (key == "point_ms") return parse_integer(v, &k.point_ms);
  if (key == "fail_after") return parse_integer(v, &k.fail_after);
  if (key == "fail_code") return small_integer(v, &k.fail_code);
  if (key == "fail_signal") return small_integer(v, &k.fail_signal);
  if (key == "fail_stderr") return k.fail_stderr = unescape(v), true;
  if (key == "hang_after") return parse_integer(v, &k.hang_after);
  if (key == "ignore_term") return parse_flag(v, &k.ignore_term);
  if (key == "hold_output") return parse_integer(v, &k.hold_output);
  if (key == "vanish_after") return parse_integer(v, &k.vanish_after);
  if (key == "write_nothing") return parse_flag(v, &k.write_nothing);
  if (key == "processed_csv") return parse_flag(v, &k.processed_csv);
  if (key == "processed_score") {
    double number = 0;
    // An empty text is allowed and means no score file is written. Otherwise the text must parse
    // as a real number, but the knob keeps the text itself, not the parsed number.
    return (v.empty() || parse_real(v, &number)) && (k.processed_score = v, true);
  }
  if (key == "rising_ratios") return numbers(v, &k.rising_ratios);
  if (key == "peak_bw") return parse_real(v, &k.peak_bw);
  if (key == "unloaded_ns") return parse_real(v, &k.unloaded_ns);
  if (key == "bw_floor") return parse_real(v, &k.bw_floor);
  if (key == "latency_format") return choose(v, {"stat", "counters"}, &k.latency_format);
  if (key == "traffic_gen_linger") return parse_integer(v, &k.traffic_gen_linger);
  if (key == "traffic_gen_lifetime") return parse_integer(v, &k.traffic_gen_lifetime);
  if (key == "dry_run_counters") {
    return choose(v,
                  {"ok", "denied", "missing", "no_cas", "arch_missing", "no_measurer",
                   "unexplained", "ioreport"},
                  &k.dry_run_counters);
  }
  if (key == "dry_run_cpu") return k.dry_run_cpu = unescape(v), true;
  if (key == "dry_run_arch") return k.dry_run_arch = unescape(v), true;
  if (key == "dry_run_frame") return choose(v, {"double", "single", "none"}, &k.dry_run_frame);
  if (key == "dry_run_colour") return parse_flag(v, &k.dry_run_colour);
  if (key == "dry_run_stderr") return k.dry_run_stderr = unescape(v), true;
  if (key == "dry_run_delay_ms") return parse_integer(v, &k.dry_run_delay_ms);
  if (key == "dry_run_tlb") return choose(v, {"ok", "failed"}, &k.dry_run_tlb);
  if (key == "dry_run_channels") return k.dry_run_channels = unescape(v), true;
  if (key == "dry_run_extra") return k.dry_run_extra = unescape(v), true;
  if (key == "dry_run_file") return k.dry_run_file = v, true;
  if (key == "dry_run_exit") return small_integer(v, &k.dry_run_exit);
  if (key == "make_fail") return true;  // read by the Makefile only
  *known = false;
  return false;
}

}  // namespace

// Items may hold only decimal digits, so signs and blanks are rejected: "10, 20" fails on " 20".
// Reading stops at the first bad item, which is still pushed as 0. Empty text fails and yields an
// empty list.
std::vector<long long> parse_number_list(const std::string& text, bool* ok) {
  std::vector<long long> numbers;
  *ok = !text.empty();
  for (const std::string& item : split_commas(text)) {
    if (!*ok) break;
    long long value = 0;
    bool digits = !item.empty() && item.find_first_not_of("0123456789") == std::string::npos;
    *ok = digits && parse_integer(item, &value);
    numbers.push_back(value);
  }
  return numbers;
}

// Returns an error message naming the line, or an empty string on success. Lines are applied in
// order, so a later setting overrides an earlier one. A [when TEXT] section is active only while
// TEXT occurs anywhere in joined_args, and [all] makes later lines active again.
std::string read_knobs(const std::string& root, const std::string& joined_args, Knobs& knobs) {
  knobs.options = default_option_names();
  bool readable = false;
  std::string content = read_whole_file(root + "/standin.conf", &readable);
  if (!readable) return "";  // no control file: every knob keeps its default

  int number = 0;
  bool active = true;
  size_t from = 0;
  // A last line without a newline is still read. Moving from past the newline then ends the loop.
  while (from < content.size()) {
    size_t end = content.find('\n', from);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(from, end - from);
    from = end + 1;
    // Blank and comment lines are counted as well, so the reported line number matches the file.
    ++number;
    std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    std::string where = "standin.conf line " + std::to_string(number);
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      std::string section = trim(trimmed.substr(1, trimmed.size() - 2));
      if (section == "all") {
        active = true;
      } else if (section.rfind("when ", 0) == 0) {
        active = joined_args.find(trim(section.substr(5))) != std::string::npos;
      } else {
        return where + ": unknown section '" + trimmed + "'";
      }
      continue;
    }
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return where + ": expected key=value";
    std::string key = trim(trimmed.substr(0, equals));
    std::string value = trim(trimmed.substr(equals + 1));
    // A bare "plotter." key falls through to set_knob and is reported as an unknown knob. Plotter
    // entries are kept in order, including duplicates, and their values are not checked.
    if (key.rfind("plotter.", 0) == 0 && key.size() > 8) {
      if (active) knobs.plotter.emplace_back(key.substr(8), value);
      continue;
    }
    Knobs scratch = knobs;  // a bad value is reported even in an inactive section
    bool known = false;
    bool ok = set_knob(scratch, key, value, &known);
    // The first error stops reading. Knobs applied from earlier lines remain in place.
    if (!known) return where + ": unknown knob '" + key + "'";
    if (!ok) return where + ": bad value for " + key;
    // Only active sections commit the copy. Because the value is set on the copy, a rejected value
    // never changes the real knobs.
    if (active) knobs = scratch;
  }
  return "";
}

}  // namespace standin
