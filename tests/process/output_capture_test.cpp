// Keeping the newest 1 MiB of a child's output, as bytes and as display text.
#include "process/output_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "process/child_start.hpp"
#include "process/timed_run.hpp"
#include "process_test_support.hpp"

namespace qorm {
namespace {

using testing::PrivateTmpdir;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  return bytes;
}

std::string newest(const std::string& bytes, std::size_t limit) {
  return bytes.size() <= limit ? bytes : bytes.substr(bytes.size() - limit);
}

TEST(OutputCapture, LimitIsOneMebibyte) {
  EXPECT_EQ(kOutputTailLimit, 1048576u);
}

TEST(OutputCapture, TimedRunKeepsTheNewestMebibyteOfEachStream) {
  PrivateTmpdir tmp;
  const struct {
    std::size_t size;
    bool to_stderr;
  } cases[] = {
      {0, false},           {100, false},         {1048576, false},
      {1048577, false},     {2 * 1048576, false}, {2 * 1048576 + 1, false},
      {3 * 1048576, false}, {3 * 1048576, true},
  };
  for (const auto& c : cases) {
    const std::string bytes = patterned(c.size);
    testing::write_text(tmp.path() / "data", bytes);
    std::string script = std::string("cat \"$1\"") + (c.to_stderr ? " >&2" : "");
    Result<ChildOutput> output = run_with_timeout(
        {"sh", {"-c", script, "sh", (tmp.path() / "data").string()}, {}, {}, {}}, 20);
    ASSERT_TRUE(output.ok()) << output.error();
    const std::string& written = c.to_stderr ? output->stderr_bytes : output->stdout_bytes;
    const std::string& silent = c.to_stderr ? output->stdout_bytes : output->stderr_bytes;
    EXPECT_EQ(written.size(), std::min<std::size_t>(c.size, 1048576)) << c.size;
    EXPECT_TRUE(written == newest(bytes, 1048576)) << c.size;
    EXPECT_EQ(silent, "") << c.size;
    EXPECT_TRUE(exited_successfully(output->status));
  }
}

TEST(OutputCapture, TextTailReplacesInvalidUtf8AndClosesTheDescriptor) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    const std::string head(2 * 1048576, 'x');
    const std::string tail =
        "end a\xff"
        "b \xe2\x82 done";
    for (const std::string* part : {&head, &tail}) {
      std::size_t sent = 0;
      while (sent < part->size()) {
        ssize_t n = ::write(pipe_fds[1], part->data() + sent, part->size() - sent);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(pipe_fds[1]);
  });
  std::string text = capture_output_tail(pipe_fds[0]);
  writer.join();
  const std::string expected_end = "end a\uFFFDb \uFFFD done";
  ASSERT_TRUE(text.ends_with(expected_end));
  // The window is taken in bytes before the conversion: one replaced byte grows by 2, the
  // truncated two-byte sequence by 1.
  EXPECT_EQ(text.size(), 1048576u + 2 + 1);
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
}

TEST(OutputCapture, ReadErrorKeepsWhatWasCollected) {
  // A descriptor that cannot be read at all (a write-only end) ends the capture at once.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  EXPECT_EQ(capture_output_tail(pipe_fds[1]), "");
  ::close(pipe_fds[0]);

  // A terminal whose other side has closed reads its pending bytes, then fails with EIO: what
  // was read before the failure is kept.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const int other_side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_side, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(other_side, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(other_side, TCSANOW, &raw), 0);
  const std::string before = "collected before the error";
  ASSERT_EQ(::write(other_side, before.data(), before.size()), ssize_t(before.size()));
  ::close(other_side);
  EXPECT_EQ(read_output_tail(terminal), before);
  EXPECT_EQ(::fcntl(terminal, F_GETFD), -1);
}

}  // namespace
}  // namespace qorm
