// Reading a phase's output pipes with a bounded drain.
#include "runner/phase_output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace qorm {

namespace {

// How often `should_drain` is asked while no drain has begun; it is also the longest single poll
// wait before then, so a drain request is noticed within about 50 ms.
constexpr auto look_interval = std::chrono::milliseconds(50);

}  // namespace

// Each pass asks `should_drain` when the look time has come, fixes the drain deadline the first
// time it says true, and then polls until the sooner of that deadline and the next look. A poll
// timeout only loops back to check again. EINTR and EAGAIN retry. End of stream, a read error or a
// poll error ends the loop, and `fd` is closed on every exit.
void read_pipe_until_drained(int fd, std::size_t chunk, std::chrono::milliseconds drain,
                             const std::function<bool()>& should_drain,
                             const std::function<void(std::string_view)>& sink) {
  using Clock = std::chrono::steady_clock;
  std::vector<char> buffer(chunk);
  std::optional<Clock::time_point> drain_end;
  auto next_look = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (!drain_end && now >= next_look) {
      if (should_drain()) drain_end = now + drain;
      next_look = now + look_interval;
    }
    if (drain_end && now >= *drain_end) break;
    auto wait_until = drain_end ? std::min(*drain_end, next_look) : next_look;
    // Rounded up so a partial millisecond left, for example 0.4 ms, waits 1 ms instead of polling
    // with a zero timeout before the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wait_until - now).count();
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(wait, 0)));
    if (polled < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled == 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
}

// Keeps the newest `limit` bytes of `bytes`.
void keep_newest(std::string& bytes, std::size_t limit) {
  // For example, 10 bytes with a limit of 4 erase the first 6. A string already within the limit
  // is left untouched.
  if (bytes.size() > limit) bytes.erase(0, bytes.size() - limit);
}

// A line lying wholly inside this chunk is handed on as a view without copying. One begun in an
// earlier chunk is joined to `rest_`. For example, with `rest_` "ab", feeding "c\nd" gives the
// line "abc" and leaves "d" held.
void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  for (;;) {
    const auto separator = bytes.find_first_of("\r\n");
    if (separator == std::string_view::npos) break;
    if (rest_.empty()) {
      line(bytes.substr(0, separator));
    } else {
      // Only the held part is cut to the newest `rest_limit_` bytes. This chunk's part is appended
      // whole, so a joined line can exceed the limit by up to one chunk.
      keep_newest(rest_, rest_limit_);
      rest_.append(bytes.substr(0, separator));
      line(rest_);
      rest_.clear();
    }
    bytes.remove_prefix(separator + 1);
  }
  rest_.append(bytes);
  // Trimmed only once a second window has piled up: one move per window of output without line
  // breaks, not one per read.
  if (rest_.size() >= 2 * rest_limit_) keep_newest(rest_, rest_limit_);
}

// `rest_` is trimmed to the newest `rest_limit_` bytes before it is handed over, and it is cleared
// even when empty, so the splitter holds nothing afterwards.
void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  keep_newest(rest_, rest_limit_);
  if (!rest_.empty()) line(rest_);
  rest_.clear();
}

void NewestBytes::append(std::string_view bytes) {
  bytes_.append(bytes);
  if (bytes_.size() >= 2 * limit_) keep_newest(bytes_, limit_);
}

// Only the newest `limit_` bytes are shown, even while up to twice that is held. For example, with
// a limit of 4 and 7 bytes held, the view covers the last 4. The view is invalid after the next
// append.
std::string_view NewestBytes::bytes() const {
  std::string_view all(bytes_);
  return all.substr(all.size() > limit_ ? all.size() - limit_ : 0);
}

}  // namespace qorm
