// The stand-in's processes and failure knobs: traffic generator, pid files, fail, hang, vanish.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/standin_fixture.hpp"
#include "standin_selftest/child.hpp"

namespace qorm::standin {
namespace {

using namespace std::chrono_literals;

// These tests are about the running program, so they take the cached build.
Checkout make_checkout() {
  // Recording the error and then aborting ends the whole test binary, because a test cannot go on
  // without a checkout and this helper must return one.
  Result<Checkout> made = Checkout::create(Build::cached);
  if (!made.ok()) {
    ADD_FAILURE() << made.error();
    std::abort();
  }
  return std::move(made).value();
}

// Arguments for a multisequential lite run that writes under <root>/run; the fail test below
// expects this run to report six points, as in "point 2/6".
std::vector<std::string> lite_run(const Checkout& checkout) {
  return {"--multiseq", "--folder=" + (checkout.root() / "run").string(), "--tier=lite"};
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
  long ppid = 0;
  long pgrp = 0;
  long session = 0;
};

// The fields are read after the last ')' because the command name in parentheses may itself hold
// spaces or ')'; the +2 skips ") ". For "812 (traffic gen) S 1 812 700 ...", state is S, ppid 1,
// pgrp 812 and session 700.
ProcStat proc_stat(long pid) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string state;
  ProcStat stat;
  rest >> state >> stat.ppid >> stat.pgrp >> stat.session;
  return stat;
}

// A missing or unreadable folder counts as 0 rather than throwing: the error_code overload is
// used, and the loop stops as soon as an error is set.
size_t count_entries(const fs::path& folder) {
  std::error_code error;
  size_t count = 0;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       ++it) {
    ++count;
  }
  return count;
}

// hang_after=1 keeps the benchmark alive after its first point, so its pid file and generator can
// be inspected while the run lasts.
TEST(StandinProcesses, PidFileNamesTheDetachedGeneratorWhileTheRunLasts) {
  Checkout checkout = make_checkout();
  checkout.set_knobs("hang_after=1\n");
  Child child(checkout.program(), lite_run(checkout), checkout.root());
  std::vector<fs::path> files;
  // The assignment inside the lambda keeps the last list polled, so the checks below see the files
  // that ended the wait.
  ASSERT_TRUE(eventually([&] { return !(files = pid_files_of(child.pid())).empty(); }));
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  // Calling rfind with position 0 is a prefix test: the name must begin with
  // traffic_gen_pid_<benchmark pid>_.
  EXPECT_EQ(name.rfind("traffic_gen_pid_" + std::to_string(child.pid()) + "_", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

  std::string content = read_file(files[0]);
  long generator = std::atol(content.c_str());
  // atol reads only the leading digits, so comparing the text back against them rejects any extra
  // text or a missing final newline.
  EXPECT_EQ(content, std::to_string(generator) + "\n");
  ASSERT_TRUE(process_running(generator));
  ProcStat stat = proc_stat(generator);
  EXPECT_EQ(stat.session, child.pid()) << "same session as the benchmark";
  EXPECT_EQ(stat.pgrp, generator) << "a process group of its own";
  EXPECT_NE(stat.ppid, child.pid()) << "detached from the benchmark";

  // Killing the benchmark's whole group leaves the generator: only the pid file leads to it.
  ::kill(-child.pid(), SIGKILL);
  // The group kill cannot reach the generator, which leads its own process group. SIGKILL gives
  // the benchmark no chance to clean up, so its pid file stays behind.
  Finished killed = child.finish(5s);
  EXPECT_TRUE(killed.ended);
  EXPECT_TRUE(process_running(generator));
  EXPECT_EQ(pid_files_of(child.pid()).size(), 1u);
  ::kill(static_cast<pid_t>(generator), SIGKILL);
  // The generator is killed here so that it does not outlive the test.
  EXPECT_TRUE(eventually([&] { return !process_running(generator); }));
}

TEST(StandinProcesses, GeneratorEndsByItselfSoonAfterAnAbandonedRun) {
  Checkout checkout = make_checkout();
  // traffic_gen_linger=0 should let the generator end soon after its benchmark is gone; its pid is
  // taken from the log, not from a pid file.
  checkout.set_knobs("hang_after=1\ntraffic_gen_linger=0\n");
  Child child(checkout.program(), lite_run(checkout), checkout.root());
  ASSERT_TRUE(eventually([&] { return !checkout.logged_pids("traffic-gen").empty(); }));
  long generator = checkout.logged_pids("traffic-gen")[0];
  ::kill(-child.pid(), SIGKILL);
  EXPECT_TRUE(child.finish(5s).ended);
  // The generator is given 3 seconds to end on its own after its benchmark was killed.
  EXPECT_TRUE(eventually([&] { return !process_running(generator); }, 3s));
}

TEST(StandinKnobs, FailAfterPointsExitsWithTheCodeAndTextAndCleansUp) {
  Checkout checkout = make_checkout();
  // The escaped "\\n" places a literal backslash-n in the knobs file; the stderr check below
  // expects it to come out as a real newline.
  checkout.set_knobs(
      "fail_after=2\nfail_code=3\nfail_stderr=perf_event_paranoid is 2\\nsecond line\n");
  Child child(checkout.program(), lite_run(checkout), checkout.root());
  Finished failed = child.finish();
  EXPECT_TRUE(failed.exited_with(3));
  EXPECT_EQ(failed.err, "perf_event_paranoid is 2\nsecond line\n");
  // Failing after two points leaves exactly two entries in each of the lat and bw folders.
  EXPECT_EQ(count_entries(checkout.root() / "run" / "multisequential" / "lat"), 2u);
  EXPECT_EQ(count_entries(checkout.root() / "run" / "multisequential" / "bw"), 2u);
  EXPECT_NE(failed.out.find("point 2/6"), std::string::npos);
  EXPECT_EQ(failed.out.find("point 3/6"), std::string::npos);
  // A normal failure, unlike the SIGKILL above, removes the pid file and stops the generator.
  EXPECT_TRUE(pid_files_of(child.pid()).empty());
  EXPECT_TRUE(eventually([&] { return !process_running(checkout.logged_pids("traffic-gen")[0]); }));
  EXPECT_EQ(checkout.log_events().back().value("code", 0), 3);
}

TEST(StandinKnobs, FailSignalDiesBySignalAndSectionsSelectInvocations) {
  Checkout checkout = make_checkout();
  // The top-level knobs kill the lite run with signal 9 after one point. The [when
  // --pause=1000000] section overrides them for invocations carrying that argument, failing at
  // once with code 4. [all] sets point_ms=0 for every invocation.
  checkout.set_knobs(
      "fail_after=1\nfail_signal=9\n"
      "[when --pause=1000000]\nfail_after=0\nfail_signal=0\nfail_code=4\n"
      "[all]\npoint_ms=0\n");
  Finished killed = Child(checkout.program(), lite_run(checkout), checkout.root()).finish();
  ASSERT_TRUE(killed.ended);
  EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGKILL);

  // This invocation carries --pause=1000000, so the section above applies to it.
  std::vector<std::string> idle = {"--folder=" + (checkout.root() / "idle").string(), "--ratio=100",
                                   "--pause=1000000"};
  EXPECT_TRUE(Child(checkout.program(), idle, checkout.root()).finish().exited_with(4));
  EXPECT_FALSE(fs::exists(checkout.root() / "idle")) << "failing at the start writes nothing";
}

TEST(StandinKnobs, HangUntilStoppedWithOrWithoutSigterm) {
  Checkout checkout = make_checkout();
  for (bool ignore_term : {false, true}) {
    // checkout is shared by both rounds, so the knobs are rewritten each round and the invocation
    // count keeps growing.
    checkout.set_knobs(std::string("hang_after=0\nignore_term=") + (ignore_term ? "1" : "0"));
    Child child(checkout.program(), lite_run(checkout), checkout.root());
    int status = 0;
    // A false result means the program is still running after 300 ms, as hang_after=0 requires.
    EXPECT_FALSE(child.wait_until(std::chrono::steady_clock::now() + 300ms, &status));
    // The expected count is 1 in the first round and 2 in the second, because invocations
    // accumulate across the loop.
    ASSERT_TRUE(
        eventually([&] { return checkout.invocations().size() == (ignore_term ? 2u : 1u); }));
    ::kill(child.pid(), SIGTERM);
    // With ignore_term set, SIGTERM must not end the program within 500 ms.
    bool ended = child.wait_until(std::chrono::steady_clock::now() + 500ms, &status);
    EXPECT_EQ(ended, !ignore_term) << ignore_term;
    if (ended) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    }
    // A program that ignored SIGTERM is killed, so finish can reap the child in either round.
    if (!ended) ::kill(child.pid(), SIGKILL);
    EXPECT_TRUE(child.finish(5s).ended);
  }
}

TEST(StandinKnobs, VanishAfterDeletesItsOwnProgram) {
  Checkout checkout = make_checkout();
  // The program deletes its own file after one point and then hangs, so the running process can be
  // checked after its program file is gone.
  checkout.set_knobs("vanish_after=1\nhang_after=1\n");
  Child child(checkout.program(), lite_run(checkout), checkout.root());
  ASSERT_TRUE(eventually([&] { return !fs::exists(checkout.program()); }));
  EXPECT_TRUE(process_running(child.pid()));
  // Only the benchmark's own file goes; the generator's program beside it stays.
  EXPECT_TRUE(fs::exists(checkout.root() / "build" / "bin" / "traffic_gen_multiseq.x"));
  bool logged = false;
  // Every event is scanned, because the test does not depend on where the "vanished" event falls
  // in the log.
  for (const Json& event : checkout.log_events()) {
    logged = logged || event.value("event", "") == "vanished";
  }
  EXPECT_TRUE(logged);
}

TEST(StandinKnobs, HoldOutputKeepsThePipesOpenAfterTheProgramEnds) {
  Checkout checkout = make_checkout();
  // hold_output=30 should leave a holder process that keeps stdout and stderr open after the
  // program has exited.
  checkout.set_knobs("hold_output=30\n");
  Child child(checkout.program(), {"--help"}, checkout.root());
  int status = 0;
  ASSERT_TRUE(child.wait_until(std::chrono::steady_clock::now() + 5s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only 500 ms are allowed: the output read so far is returned, but ended stays false while the
  // holder keeps the pipes open.
  Finished held = child.finish(500ms);
  EXPECT_NE(held.out.find("--multiseq"), std::string::npos);
  EXPECT_FALSE(held.ended) << "the outputs are still open";
  std::vector<long> holders = checkout.logged_pids("holder");
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(proc_stat(holders[0]).pgrp, child.pid()) << "in the benchmark's process group";
  ::kill(-child.pid(), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !process_running(holders[0]); }));
}

TEST(StandinKnobs, WriteNothingStillReportsProgress) {
  Checkout checkout = make_checkout();
  // With write_nothing the run still exits 0 and shows progress up to [100%], but it never creates
  // the run folder.
  checkout.set_knobs("write_nothing=yes\n");
  Child child(checkout.program(), lite_run(checkout), checkout.root());
  Finished silent = child.finish();
  EXPECT_TRUE(silent.exited_with(0));
  EXPECT_NE(silent.out.find("[100%]"), std::string::npos);
  EXPECT_FALSE(fs::exists(checkout.root() / "run"));
}

}  // namespace
}  // namespace qorm::standin
