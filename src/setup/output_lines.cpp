// A setup child's output as lines, read by two threads into one channel.
#include "setup/output_lines.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "common/display_text.hpp"
#include "common/os_error.hpp"

namespace qorm {
namespace {

// Decodes the piece with display_text, then trims only the six ASCII white-space characters from
// both ends; a piece that is empty or all white space yields no line, so "  ok\t" becomes "ok" and
// " \t" is dropped.
std::optional<std::string> as_line(std::string_view piece) {
  std::string text = display_text(piece);
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

void LineChannel::send(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Notifies after the lock is released, so the woken receiver does not block again on the mutex;
  // one notification is enough because the channel has one receiver.
  changed_.notify_one();
}

void LineChannel::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void LineChannel::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    --senders_;
  }
  // Wakes the receiver so that, once the count reaches 0, it reports the channel closed at once
  // instead of waiting out its timeout.
  changed_.notify_one();
}

LineChannel::Wait LineChannel::receive(std::chrono::milliseconds timeout, std::string& line) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups, and it is checked before any wait, so lines already
  // queued are returned immediately.
  changed_.wait_for(lock, timeout, [&] { return !lines_.empty() || senders_ == 0; });
  // Queued lines are checked before the sender count, so lines sent before the last sender was
  // dropped are all delivered before the channel reports closed.
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Wait::line;
  }
  return senders_ == 0 ? Wait::closed : Wait::timed_out;
}

LineSender::LineSender(std::shared_ptr<LineChannel> channel) : channel_(std::move(channel)) {
  channel_->add_sender();
}

// The moved-from sender is left with a null channel, so its destructor skips drop_sender and the
// count changes only once for each sender that was constructed.
LineSender::LineSender(LineSender&& other) noexcept : channel_(std::move(other.channel_)) {}

LineSender::~LineSender() {
  if (channel_) channel_->drop_sender();
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each carriage return or line feed ends a piece. For "a\r\nb", the pieces are "a" and the empty
  // piece between \r and \n, which as_line drops; start ends at 3, and "b" stays pending for the
  // next feed or for finish.
  for (std::size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos;
       start = end + 1) {
    if (auto line = as_line(std::string_view(pending_).substr(start, end - start))) {
      lines.push_back(std::move(*line));
    }
  }
  pending_.erase(0, start);
  // Keeps only the newest bytes of an unterminated line. For example, 10000 pending bytes lose
  // their first 1808.
  if (pending_.size() > pending_line_limit) {
    pending_.erase(0, pending_.size() - pending_line_limit);
  }
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  auto line = as_line(pending_);
  pending_.clear();
  return line;
}

void forward_output_lines(int fd, LineSender sender) {
  LineSplitter splitter;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is retried; 0 (end of stream) or any other failure ends the
    // loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (auto& line : splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
      sender.send(std::move(line));
    }
  }
  // Sends the last piece, which had no line end, before the descriptor is closed.
  if (auto line = splitter.finish()) sender.send(std::move(*line));
  ::close(fd);
}

OutputReaders spawn_output_readers(int stdout_fd, int stderr_fd) {
  OutputReaders readers;
  readers.channel = std::make_shared<LineChannel>();
  // Holds each descriptor until a thread owns it. The entry is set to -1 once its thread has
  // started, and the loop below closes whatever is still held.
  int pending[2] = {stdout_fd, stderr_fd};
  for (int& fd : pending) {
    try {
      // If the thread cannot start, the temporary LineSender is destroyed and drops its count, so
      // the channel counts only readers that are running.
      std::thread(forward_output_lines, fd, LineSender(readers.channel)).detach();
      fd = -1;
    } catch (const std::system_error& error) {
      readers.start_error = os_error_text(error.code().value());
      // Stops at the first failure; the failed descriptor and any later one are closed below.
      break;
    }
  }
  for (int fd : pending) {
    if (fd >= 0) ::close(fd);
  }
  return readers;
}

}  // namespace qorm
