// Run folder names: the stamp text, reading a name back into its parts, and which folders count.
#include "runner/run_names.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "runner/run_record.hpp"

namespace qorm {

namespace {

// A zero marks a position that must hold an ASCII digit; every other character must match exactly.
constexpr std::string_view stamp_layout = "0000-00-00T00-00-00";

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Days since 1970-01-01 to a civil date, over 400-year eras counted from 0000-03-01.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  const std::int64_t z = days + 719468;
  // Rounds the division down for negative z, so day_of_era stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  // Traced for days 0: z 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306,
  // shifted_month 10, giving day 1, month 1 and year 369 + 1600 + 1.
  day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

std::optional<std::int64_t> parse_decimal_seconds(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    // Checks before multiplying, so a tail too long for int64 gives none instead of overflowing.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// A clock set before 1970 yields 0 rather than a negative time.
std::int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string format_unix_stamp(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t second_of_day = seconds % 86400;
  // C++ division truncates toward zero, so a negative remainder is moved into the previous day: -1
  // gives day -1 and second 86399, printed as 23-59-59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  civil_from_days(days, year, month, day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld-%02lld-%02lld",
                static_cast<long long>(year), month, day,
                static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day % 3600 / 60),
                static_cast<long long>(second_of_day % 60));
  return text;
}

bool is_run_stamp(std::string_view text) {
  if (text.size() != stamp_layout.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the shape is tested; the digits are not read as date values.
    if (stamp_layout[i] == '0' ? !is_ascii_digit(text[i]) : text[i] != stamp_layout[i]) {
      return false;
    }
  }
  return true;
}

std::string normalise_run_stamp(const std::optional<std::string>& stamp) {
  if (stamp && is_run_stamp(*stamp)) return *stamp;
  // A missing or badly laid out stamp from the page is replaced by the current UTC time.
  return format_unix_stamp(unix_now());
}

std::string new_run_folder_name(RunMode mode, const std::optional<std::string>& stamp) {
  std::string name(run_folder_prefix);
  name += run_mode_name(mode);
  name += '_';
  name += normalise_run_stamp(stamp);
  return name;
}

RunNameParts parse_run_folder_name(std::string_view name) {
  RunNameParts parts;
  if (!name.starts_with(run_folder_prefix)) return parts;
  const std::string_view rest = name.substr(run_folder_prefix.size());
  const auto underscore = rest.find('_');
  // Without an underscore after the prefix nothing is read, not even the mode.
  if (underscore == std::string_view::npos) return parts;
  const std::string_view mode = rest.substr(0, underscore);
  // An unknown mode word leaves the mode none, and the tail is still read.
  if (mode == "quick") parts.mode = RunMode::quick;
  if (mode == "full") parts.mode = RunMode::full;
  const std::string_view tail = rest.substr(underscore + 1);
  // All digits, including an empty tail, is read as seconds; an empty or overflowing tail leaves
  // both seconds and stamp none.
  if (all_digits(tail)) {
    parts.seconds = parse_decimal_seconds(tail);
    return parts;
  }
  // The stamp is only the part before any further underscore, so an imported name ending in "_"
  // and an id still gives its stamp.
  const std::string_view stamp = tail.substr(0, tail.find('_'));
  if (is_run_stamp(stamp)) parts.stamp = std::string(stamp);
  return parts;
}

bool is_run_folder_name(std::string_view name) {
  // display_text leaving the name unchanged is taken as the test for valid UTF-8.
  return name.starts_with(run_folder_prefix) && display_text(name) == name;
}

Result<std::filesystem::path> resolve_saved_run_folder(const std::filesystem::path& folder,
                                                       const std::filesystem::path& root) {
  std::error_code error;
  const auto canonical_folder = std::filesystem::canonical(folder, error);
  if (error) return fail("Could not find the results folder: " + os_error_text(error.value()));
  const auto canonical_root = std::filesystem::canonical(root, error);
  if (error) return fail("Could not resolve the Qorm folder: " + os_error_text(error.value()));
  const auto name = canonical_folder.filename();
  const bool normal_name = !name.empty() && name != "." && name != "..";
  // The canonical form resolves links and "..", so a link in the root that points elsewhere, or
  // the root itself, fails the parent test.
  if (canonical_folder.has_parent_path() && canonical_folder != canonical_folder.root_path() &&
      canonical_folder.parent_path() == canonical_root && normal_name &&
      is_run_folder_name(name.native())) {
    return canonical_folder;
  }
  return fail("Only saved runs inside the selected Qorm workspace can be accessed.");
}

Result<std::string> check_imported_run(const std::filesystem::path& folder, std::string_view id) {
  const auto record = read_run_record(folder);
  if (!record) return fail("The archive contains no valid Qorm run record.");
  // The start time is preferred; a record without one uses its finish time.
  const std::int64_t seconds = record->started_at ? *record->started_at : record->finished_at;
  std::string name(run_folder_prefix);
  name += run_mode_name(record->mode);
  name += '_';
  name += format_unix_stamp(seconds);
  name += '_';
  name += id;
  return name;
}

}  // namespace qorm
