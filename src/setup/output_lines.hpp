// A setup child's output as lines: two reader threads split each stream at every carriage
// return or line feed and send the lines to the worker through one channel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorm {

// An unbounded channel of lines with any number of senders and one receiver; it is closed once
// every sender has been dropped.
class LineChannel {
 public:
  void send(std::string line);
  void add_sender();
  void drop_sender();

  enum class Wait { line, closed, timed_out };
  // Waits up to `timeout` for a line; `line` is filled when one arrived.
  Wait receive(std::chrono::milliseconds timeout, std::string& line);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  int senders_ = 0;
};

// The sending end held by one reader thread; dropping it may close the channel.
class LineSender {
 public:
  explicit LineSender(std::shared_ptr<LineChannel> channel);
  ~LineSender();
  LineSender(LineSender&& other) noexcept;
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;
  LineSender& operator=(LineSender&&) = delete;
  void send(std::string line) const { channel_->send(std::move(line)); }

 private:
  std::shared_ptr<LineChannel> channel_;
};

inline constexpr std::size_t pending_line_limit = 8192;

// Splits a stream into lines as it arrives: each piece between carriage returns or line feeds,
// decoded as UTF-8 (invalid bytes become U+FFFD) and trimmed, is a line unless it is empty.
// At most the newest 8192 bytes without a line end are kept.
class LineSplitter {
 public:
  // The complete lines in `bytes`, in order.
  std::vector<std::string> feed(std::string_view bytes);
  // The last piece once the stream has ended, when it is not empty.
  std::optional<std::string> finish();

 private:
  std::string pending_;
};

// Reader thread body: reads `fd` 1024 bytes at a time until its end or first error, sends every
// line, and closes `fd`.
void forward_output_lines(int fd, LineSender sender);

// Starts one detached reader per stream and returns the channel they feed; it closes when both
// readers have ended. Takes both descriptors, also on failure (the error of starting a thread).
struct OutputReaders {
  std::shared_ptr<LineChannel> channel;
  std::optional<std::string> start_error;
};
OutputReaders spawn_output_readers(int stdout_fd, int stderr_fd);

}  // namespace qorm
