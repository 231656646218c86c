// The kernel's performance-counter setting: reading its level, whether rights can be asked for,
// and the access record that the system check and the grant answer with.
#include "paths/counter_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "common/display_text.hpp"
#include "live/text_rules.hpp"
#include "paths/program_search.hpp"

namespace qorm {

namespace {

// The setting's whole text, or none when it cannot be read. It is a few bytes; more than a page
// is not a level anyway.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[256];
  while (text.size() <= 4096) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

std::optional<std::int64_t> parse_level(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as its magnitude with the sign in front, so the smallest 64-bit value still fits.
  std::string signed_digits = negative ? "-" : "";
  signed_digits.append(text);
  std::int64_t level = 0;
  const char* end = signed_digits.data() + signed_digits.size();
  const auto parsed = std::from_chars(signed_digits.data(), end, level);
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return level;
}

}  // namespace

std::optional<std::int64_t> read_perf_paranoid(const std::filesystem::path& setting) {
  const auto text = read_small_file(setting);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_level(trim_white_space(*text));
}

std::optional<std::filesystem::path> find_pkexec() {
  return find_program_on_path("pkexec", environment_search_path());
}

bool pkexec_available() {
  return find_pkexec().has_value();
}

bool can_elevate_counter_access() {
  return ::geteuid() == 0 || pkexec_available();
}

Result<CounterAccess> counter_access_status(const std::filesystem::path& setting) {
  const auto level = read_perf_paranoid(setting);
  if (!level) return fail("The setting could not be read back from " + display_path(setting) + ".");
  if (*level > counter_access_target) {
    return fail("kernel.perf_event_paranoid is still " + std::to_string(*level) +
                ". Run this from a terminal instead:\n  " + counter_access_command);
  }
  CounterAccess access;
  // Read again: the record reports the level as it stands now.
  access.value = read_perf_paranoid(setting);
  access.blocking = false;
  access.can_elevate = can_elevate_counter_access();
  return access;
}

}  // namespace qorm
