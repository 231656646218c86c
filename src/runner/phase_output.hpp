// Reading a phase's output pipes with a bounded drain: once the child has ended or a stop was
// asked for, a pipe is read for a limited time only, so a stray process that inherited it cannot
// hold up the run, the cancel or the close.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qorm {

// Reads `fd` in reads of at most `chunk` bytes, handing each to `sink`, until the end of the
// stream or a read error, or until `drain` has passed since `should_drain` first said true
// (asked about every 50 ms). Closes `fd`.
void read_pipe_until_drained(int fd, std::size_t chunk, std::chrono::milliseconds drain,
                             const std::function<bool()>& should_drain,
                             const std::function<void(std::string_view)>& sink);

// Cuts a byte stream into lines at every carriage return or line feed (a CR LF pair gives an
// empty line between them), keeping at most `rest_limit` bytes of an unfinished line.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t rest_limit) : rest_limit_(rest_limit) {}

  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // Hands over a non-empty unfinished rest as the last line.
  void finish(const std::function<void(std::string_view)>& line);
  // The bytes of the unfinished line held now: up to twice `rest_limit`, since the held bytes
  // are trimmed to the newest `rest_limit` only once that much has piled up.
  std::size_t held() const { return rest_.size(); }

 private:
  std::size_t rest_limit_;
  std::string rest_;
};

// Keeps the newest `limit` bytes of a stream (holding up to twice that between trims).
class NewestBytes {
 public:
  explicit NewestBytes(std::size_t limit) : limit_(limit) {}
  void append(std::string_view bytes);
  std::string_view bytes() const;
  std::size_t held() const { return bytes_.size(); }

 private:
  std::size_t limit_;
  std::string bytes_;
};

}  // namespace qorm
