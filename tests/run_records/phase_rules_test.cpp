// The phase runner's pure rules: argument lists, failure messages, standard-error lines, output
// splitting, the interruptible sleep and the bounded drain of a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "runner/phase_output.hpp"
#include "runner/phase_runner.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;

TEST(PhaseArguments, FollowTheOffersOfTheBenchmark) {
  // The load sweep writes into "<run>/load". It joins ratios and pauses with commas and always
  // asks for one repetition.
  EXPECT_EQ(load_sweep_args("/c/run", {100, 50, 0}, {0, 3, 5, 10, 15, 20}),
            (std::vector<std::string>{"--multiseq", "--folder=/c/run/load", "--ratio=100,50,0",
                                      "--pause=0,3,5,10,15,20", "--repetitions=1"}));
  EXPECT_EQ(multiseq_folder_args("/c/run/idle"),
            (std::vector<std::string>{"--multiseq", "--folder=/c/run/idle"}));

  // With a default context, every "--multiseq" is removed. With multiseq set, the list is kept as
  // it is, and add_profile appends "--profile" last.
  RunContext context;
  const std::vector<std::string> args = {"--multiseq", "--folder=/x", "--multiseq", "--tier=lite"};
  EXPECT_EQ(phase_arguments(context, args),
            (std::vector<std::string>{"--folder=/x", "--tier=lite"}));
  context.multiseq = true;
  context.add_profile = true;
  EXPECT_EQ(phase_arguments(context, args),
            (std::vector<std::string>{"--multiseq", "--folder=/x", "--multiseq", "--tier=lite",
                                      "--profile"}));
}

TEST(PhaseFailure, NamesTheCodeTheLikelyCauseAndTheLastLines) {
  std::deque<std::string> tail;
  for (int line = 1; line <= 15; ++line) tail.push_back("line " + std::to_string(line));
  std::string last_twelve;
  for (int line = 4; line <= 15; ++line) {
    last_twelve += (line > 4 ? "\n" : "") + std::string("line ") + std::to_string(line);
  }
  EXPECT_EQ(phase_failure_message(3, tail), "The benchmark exited with code 3.\n\n" + last_twelve);
  // An empty tail still leaves the blank line after the exit code.
  EXPECT_EQ(phase_failure_message(-1, {}), "The benchmark exited with code -1.\n\n");

  const std::string counters =
      "\n\nQorm needs access to the system-wide hardware performance counters. Ask an "
      "administrator to allow that access, then retry.\n\n";
  EXPECT_EQ(phase_failure_message(1, {"open: PERMISSION DENIED"}),
            "The benchmark exited with code 1." + counters + "open: PERMISSION DENIED");
  // The cause may sit in a line that is too old to be shown.
  std::deque<std::string> long_tail = tail;
  long_tail.push_front("perf_event_paranoid is 3");
  EXPECT_EQ(phase_failure_message(1, long_tail),
            "The benchmark exited with code 1." + counters + last_twelve);
  // Each administrator marker switches to the "Run as administrator" hint. That hint replaces the
  // counters hint even when "permission denied" is also present.
  for (const char* marker :
       {"Not Elevated", "administrator-only", "RDMSR", "not running as administrator"}) {
    const auto message = phase_failure_message(2, {marker, "permission denied"});
    EXPECT_NE(message.find("\u2018Run as administrator\u2019"), std::string::npos) << marker;
    EXPECT_EQ(message.find("performance counters"), std::string::npos) << marker;
  }
}

TEST(PhaseErrorLines, DropBlankLinesAndJobControlNotices) {
  // Lines that are empty or only blank are dropped, as are the shell's job-control notices. A
  // trailing CR is removed, but other blanks at either end, such as the tab in "\tsecond ", are
  // kept.
  EXPECT_EQ(
      meaningful_error_lines("first\r\n  \n\tsecond \nbash: no job control in this shell\n"
                             "sh: cannot set terminal process group (-1)\njob control turned off\n"
                             "last"),
      (std::vector<std::string>{"first", "\tsecond ", "last"}));
  EXPECT_TRUE(meaningful_error_lines("").empty());
}

TEST(PhaseOutputLines, SplitAtEveryCarriageReturnOrLineFeed) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  // Both CR and LF end a line, so "\r\n" gives an empty line between the two. The 8 is the window:
  // finish emits the pending "last", and an unfinished line keeps only its newest 8 bytes.
  LineSplitter splitter(8);
  splitter.feed("10%\r20", keep);
  splitter.feed("%\r\nlast", keep);
  splitter.finish(keep);
  EXPECT_EQ(lines, (std::vector<std::string>{"10%", "20%", "", "last"}));

  lines.clear();
  splitter.feed("0123456789abcdef", keep);  // an unfinished line keeps only its newest bytes
  splitter.feed("\n", keep);
  splitter.finish(keep);
  EXPECT_EQ(lines, std::vector<std::string>{"89abcdef"});
}

// An unfinished line and the error bytes are trimmed only once twice their window has piled up,
// so output without line breaks costs one move per window rather than one per read.
TEST(PhaseOutputLines, TrimOnlyOnceTwiceTheWindowHasPiledUp) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view line) { lines.emplace_back(line); };
  LineSplitter splitter(8);
  NewestBytes newest(8);
  const std::string stream = "0123456789abcdefghij";
  // With a window of 8, the held count grows to 15 bytes. The 16th byte, twice the window, trims
  // the count back to 8, and it then grows again to 12. bytes() still always returns just the
  // newest 8.
  const std::size_t held_after[] = {1,  2,  3,  4,  5,  6, 7, 8,  9,  10,
                                    11, 12, 13, 14, 15, 8, 9, 10, 11, 12};
  for (std::size_t i = 0; i < stream.size(); ++i) {
    splitter.feed(stream.substr(i, 1), keep);
    newest.append(stream.substr(i, 1));
    EXPECT_EQ(splitter.held(), held_after[i]) << i;
    EXPECT_EQ(newest.held(), held_after[i]) << i;
    EXPECT_EQ(newest.bytes(),
              stream.substr(i + 1 > 8 ? i + 1 - 8 : 0, std::min<std::size_t>(i + 1, 8)));
  }
  splitter.feed("!\n", keep);
  EXPECT_EQ(lines, std::vector<std::string>{"cdefghij!"});
  splitter.feed("klmnopqrstuvw", keep);
  splitter.finish(keep);
  // finish keeps only the newest 8 bytes of "klmnopqrstuvw".
  EXPECT_EQ(lines.back(), "pqrstuvw");
}

// The sleep returns true when the full time passes and false when stop is set. With stop already
// set, even a zero-length sleep returns false.
TEST(SleepUnlessStopped, EndsEarlyOnlyWhenStopped) {
  std::atomic<bool> stop{false};
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_unless_stopped(stop, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 30ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const auto cut = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_unless_stopped(stop, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - cut, 2s);
  stopper.join();
  EXPECT_FALSE(sleep_unless_stopped(stop, 0ms));
}

// Case one: the write end is closed, so reading continues in chunks of 2 bytes until end of file.
// Case two: the writer stays open and the child already counts as ended, so the 100 ms drain time
// is what ends the read, well before 1 s.
TEST(PipeDrain, ReadsToTheEndOrStopsSoonAfterTheChildEnded) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "abc", 3), 3);
  ::close(ends[1]);
  std::string read_back;
  read_pipe_until_drained(
      ends[0], 2, 1s, [] { return false; },
      [&](std::string_view bytes) { read_back.append(bytes); });
  EXPECT_EQ(read_back, "abc");

  // A writer that never closes: once "the child ended", reading stops after the drain time.
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ASSERT_EQ(::write(ends[1], "held", 4), 4);
  read_back.clear();
  const auto began = std::chrono::steady_clock::now();
  read_pipe_until_drained(
      ends[0], 512, 100ms, [] { return true; },
      [&](std::string_view bytes) { read_back.append(bytes); });
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(read_back, "held");
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 1s);
  ::close(ends[1]);
}

}  // namespace
}  // namespace qorm
