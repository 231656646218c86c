// Benchmark runs through qorm-test-driver against a built stand-in: a quick and a full run to
// "run:done", a cancel that keeps or discards the output, a failing benchmark, and the close
// protection around a run.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "driver_process.hpp"
#include "exit_status.hpp"
#include "standin/standin_fixture.hpp"
#include "support/stopped_run.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::DriverProcess;
using testing::read_text;

// The driver's environment for a run: the checkout as the workspace, a fresh configuration
// folder as home, and the caller's PATH and TMPDIR.
std::vector<std::string> run_environment(const fs::path& checkout, const fs::path& config) {
  std::vector<std::string> environment = {"HOME=" + config.string(),
                                          "XDG_CONFIG_HOME=" + config.string(),
                                          "QORM_ROOT=" + checkout.string(), "LANG=C.UTF-8"};
  // Only PATH and TMPDIR come from the test's own environment, and each only when it is set there;
  // DriverProcess hands the child exactly this list, so every other variable of the caller is
  // absent in the driver.
  for (const char* name : {"PATH", "TMPDIR"}) {
    // The inner parentheses build a std::string before the const char* name is added, since two
    // plain C strings cannot be joined with +.
    if (const char* value = std::getenv(name))
      environment.push_back(name + ("=" + std::string(value)));
  }
  return environment;
}

// One driver process on the checkout.
class DriverSession : public DriverProcess {
 public:
  // Each session spawns its own driver; a session that was never finished is killed and reaped by
  // the DriverProcess destructor when it goes out of scope.
  DriverSession(const fs::path& checkout, const fs::path& config)
      : DriverProcess({QORM_TEST_DRIVER}, run_environment(checkout, config)) {}
};

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = standin::Checkout::create(standin::Build::cached);
    ASSERT_TRUE(made.ok()) << made.error();
    // Checkout comes from a fallible create, hence the optional; when the assert above fails, the
    // test body is skipped and checkout stays empty.
    checkout.emplace(std::move(*made));
  }

  // Starts a run (call 1) and waits for `event`; the run folder, empty when it did not start.
  fs::path run_until(DriverSession& driver, const Json& args, std::string_view event) {
    // Request id 1 is taken by start_run here, so tests number their own requests after it.
    driver.send(1, "start_run", args);
    const auto started = driver.answer(1);
    EXPECT_TRUE(started && (*started)["ok"] == true) << (started ? json_compact(*started) : "");
    // A missing or failed answer gives an empty path, which every caller checks before going on.
    if (!started || (*started)["ok"] != true) return {};
    // event() also scans lines already read while waiting for the answer, so an event that arrived
    // before the start answer is still found.
    EXPECT_TRUE(driver.event({event}).has_value()) << "no " << event;
    return (*started)["value"].get<std::string>();
  }

  // Starts a full lite run and returns its folder once its first progress has arrived; empty
  // when it did not start.
  fs::path start_measuring(DriverSession& driver) {
    // Waiting only for the first run:progress leaves the run still measuring; the tests that use
    // this slow each point with the point_ms knob to keep it going.
    return run_until(driver, Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}},
                     "run:progress");
  }

  std::optional<standin::Checkout> checkout;
  testing::TempFolder config_folder;
  // config is initialised from config_folder, which works because config_folder is declared first
  // and so is constructed first; swapping the two declarations would read an unconstructed folder.
  const fs::path config = config_folder.path();
};

// Whether the run record's status reads `status` within a few seconds.
bool record_status_becomes(const fs::path& folder, std::string_view status) {
  // The record is written by the driver's worker, not in step with the events, so it is polled
  // every 20 ms for up to 10 seconds; a record that does not parse or is not an object counts as
  // not yet settled.
  const auto end = Clock::now() + std::chrono::seconds(10);
  do {
    const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
    if (record && record->is_object() && record->value("status", "") == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < end);
  return false;
}

void expect_progress_to_finish(const DriverSession& driver) {
  // Starting from 0.0, each fraction must be at least the one before; with no progress events at
  // all, last stays 0.0 and the final check fails.
  double last = 0.0;
  for (const auto& line : driver.events_named("run:progress")) {
    const double fraction = line["payload"]["fraction"].get<double>();
    EXPECT_GE(fraction, last);
    last = fraction;
  }
  EXPECT_DOUBLE_EQ(last, 0.995);
}

// Every measurement folder of a finished run holds the export files; a full run's also the
// score file (the stand-in's settings give a known peak), a quick run's never.
void expect_exports(const fs::path& run_folder, bool full_run) {
  // A full run holds one measurement folder; a quick run holds two, load and idle, each with its
  // own multisequential folder.
  const std::vector<fs::path> folders =
      full_run ? std::vector<fs::path>{run_folder / "multisequential"}
               : std::vector<fs::path>{run_folder / "load" / "multisequential",
                                       run_folder / "idle" / "multisequential"};
  for (const auto& folder : folders) {
    const auto processed = folder / "processed";
    EXPECT_TRUE(read_text(processed / "memory_curves.csv")
                    .starts_with("rd_percentage,pause,bandwidth_mean,latency_mean\n"))
        << processed;
    EXPECT_TRUE(read_text(processed / "memory_curves.pdf").ends_with("%%EOF")) << processed;
    const auto descriptor = parse_json(read_text(processed / "gui-export.json"));
    ASSERT_TRUE(descriptor.has_value()) << processed;
    // The descriptor's fullSweep flag must match the mode the run was started in.
    EXPECT_EQ((*descriptor)["fullSweep"], full_run);
    EXPECT_GT((*descriptor)["points"].get<int>(), 0);
    const auto score = parse_json(read_text(processed / "qorm_score.json"));
    EXPECT_EQ(score.has_value(), full_run) << processed;
    if (score) {
      EXPECT_EQ((*score)["bw_theoretical_gbs"], 76.8);
    }
  }
}

TEST_F(DriverRun, QuickAndFullRunsReachDone) {
  const struct {
    Json args;
    const char* mode;
  } cases[] = {
      {Json{{"mode", "quick"}, {"livePlot", false}}, "quick"},
      {Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}}, "full"},
  };
  // Each case gets its own driver session on the same checkout, so the second run's folder sits
  // beside the first.
  for (const auto& c : cases) {
    DriverSession driver(checkout->root(), config);
    const fs::path folder = run_until(driver, c.args, "run:done");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), checkout->root());
    // rfind at position 0 returning 0 is a prefix test: the folder name must begin with
    // measuring_gui_ followed by the mode and an underscore.
    EXPECT_EQ(folder.filename().string().rfind(std::string("measuring_gui_") + c.mode + "_", 0),
              0u);
    // The plan comes first, then stages and progress; done closes the run.
    std::vector<std::string> names;
    for (const auto& line : driver.lines()) {
      if (line.contains("event")) names.push_back(line["event"].get<std::string>());
    }
    // At least three events are needed: the plan, something between, and done as the last.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "run:plan");
    EXPECT_EQ(names.back(), "run:done");
    expect_progress_to_finish(driver);
    const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ((*record)["status"], "completed");
    EXPECT_EQ((*record)["mode"], c.mode);
    EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
    expect_exports(folder, c.mode == std::string("full"));
  }
}

TEST_F(DriverRun, CancelKeepsOrDiscardsTheOutput) {
  // 200 ms per point keeps the run measuring long enough for the cancel to arrive mid-run.
  checkout->set_knobs("point_ms=200\n");
  // The first pass keeps the output and expects a cancelled record; the second discards it and
  // expects the folder gone.
  for (const bool discard : {false, true}) {
    DriverSession driver(checkout->root(), config);
    const fs::path folder = start_measuring(driver);
    ASSERT_FALSE(folder.empty());

    driver.send(2, "cancel_run", Json{{"discardOutput", discard}});
    const auto cancelled = driver.answer(2);
    ASSERT_TRUE(cancelled.has_value());
    // The cancel answers with the run folder's path in both cases, even when that folder has just
    // been deleted.
    EXPECT_EQ(json_compact(*cancelled),
              R"({"id":2,"ok":true,"value":)" + json_string(folder.string()) + "}");
    EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
    EXPECT_TRUE(driver.events_named("run:done").empty());
    if (discard) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ((*record)["status"], "cancelled");
    }
  }
}

// The input ending mid-run stops the run first, keeping its output, as closing the program
// does: the driver exits normally, nothing of the benchmark runs on and the record is settled.
TEST_F(DriverRun, InputEndingDuringARunStopsTheRunFirst) {
  checkout->set_knobs("point_ms=300\n");
  DriverSession driver(checkout->root(), config);
  const fs::path folder = start_measuring(driver);
  ASSERT_FALSE(folder.empty());
  // The traffic generator has been started and recorded.
  const auto end = Clock::now() + std::chrono::seconds(10);
  // Closing the input before the traffic generator is logged would not show that child processes
  // are stopped, so its pid is awaited for up to 10 seconds.
  while (checkout->logged_pids("traffic-gen").empty() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(checkout->logged_pids("traffic-gen").empty());

  // finish closes the driver's input; the driver must treat that like the program closing, cancel
  // the run and still exit with 0.
  EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
  EXPECT_TRUE(driver.events_named("run:done").empty());
  const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["status"], "cancelled");
  // Every pid logged for either kind must have ended by the time the driver has exited.
  for (const char* kind : {"start", "traffic-gen"}) {
    for (long pid : checkout->logged_pids(kind)) {
      EXPECT_FALSE(standin::process_running(pid)) << kind << " " << pid;
    }
  }
}

TEST_F(DriverRun, AFailingBenchmarkEndsWithItsExitCode) {
  checkout->set_knobs("fail_after=1\nfail_code=3\nfail_stderr=the memory controller said no\n");
  DriverSession driver(checkout->root(), config);
  // The start succeeded, so a folder is returned even though the run ends in run:failed rather
  // than run:done.
  const fs::path folder = run_until(
      driver, Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}}, "run:failed");
  const auto failed = driver.events_named("run:failed");
  ASSERT_EQ(failed.size(), 1u);
  const std::string message = failed[0]["payload"].get<std::string>();
  EXPECT_EQ(message.rfind("The benchmark exited with code 3.", 0), 0u) << message;
  EXPECT_NE(message.find("the memory controller said no"), std::string::npos) << message;
  // The worker settles the record right after the event.
  EXPECT_TRUE(record_status_becomes(folder, "failed"));
  EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
}

TEST_F(DriverRun, AFinishedRunIsListedLoadedAndDeleted) {
  DriverSession driver(checkout->root(), config);
  const fs::path folder =
      run_until(driver, Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}}, "run:done");
  ASSERT_FALSE(folder.empty());
  const fs::path measurement = folder / "multisequential";
  for (const char* file :
       {"memory_curves.csv", "memory_curves.pdf", "qorm_score.json", "gui-export.json"}) {
    EXPECT_TRUE(fs::is_regular_file(measurement / "processed" / file)) << file;
  }

  // The query is in upper case and the status filter reads complete, yet the one finished full run
  // must still be the only match.
  driver.send(2, "list_runs", Json{{"offset", 0}, {"query", "FULL"}, {"status", "complete"}});
  const auto listed = driver.answer(2);
  ASSERT_TRUE(listed && (*listed)["ok"] == true) << (listed ? json_compact(*listed) : "");
  const Json& page = (*listed)["value"];
  EXPECT_EQ(page["total"], 1);
  // A null nextOffset means this page holds the last of the runs.
  EXPECT_TRUE(page["nextOffset"].is_null());
  ASSERT_EQ(page["runs"].size(), 1u);
  EXPECT_EQ(page["runs"][0]["folder"], folder.string());
  EXPECT_EQ(page["runs"][0]["status"], "completed");
  EXPECT_EQ(page["runs"][0]["hasData"], true);
  EXPECT_EQ(page["runs"][0]["ratioCount"], 2);

  driver.send(3, "load_metrics", Json{{"folder", folder.string()}});
  const auto metrics = driver.answer(3);
  ASSERT_TRUE(metrics && (*metrics)["ok"] == true) << (metrics ? json_compact(*metrics) : "");
  EXPECT_EQ((*metrics)["value"]["kernel"], "multisequential");
  EXPECT_EQ((*metrics)["value"]["ratioCount"], 2);
  // The metrics and the run list must agree on the score and the peak bandwidth of the same run.
  EXPECT_EQ((*metrics)["value"]["qormScore"], page["runs"][0]["qormScore"]);
  EXPECT_EQ((*metrics)["value"]["peakBandwidthGbs"], page["runs"][0]["peakBandwidthGbs"]);

  driver.send(4, "delete_run", Json{{"folder", folder.string()}});
  const auto deleted = driver.answer(4);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(json_compact(*deleted), R"({"id":4,"ok":true,"value":null})");
  EXPECT_FALSE(fs::exists(folder));

  driver.send(5, "load_metrics", Json{{"folder", folder.string()}});
  const auto gone = driver.answer(5);
  ASSERT_TRUE(gone.has_value());
  // Once the folder is deleted, loading its metrics must fail rather than answer stale data.
  EXPECT_EQ((*gone)["ok"], false);
  EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
}

TEST_F(DriverRun, AnswersTheSystemReportOfTheCheckout) {
  checkout->set_knobs("dry_run_tlb=failed\n");
  DriverSession driver(checkout->root(), config);
  driver.send(1, "system_report", Json::object());
  const auto answer = driver.answer(1);
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)["ok"], true) << json_compact(*answer);
  const Json& report = (*answer)["value"];
  EXPECT_EQ(report["ok"], true);
  ASSERT_EQ(report["groups"].size(), 3u);
  EXPECT_EQ(report["groups"][1]["facts"][2]["value"], "2 x 64-bit");
  EXPECT_EQ(json_compact(report["issues"]),
            R"([{"severity":"info","title":"TLB latency could not be measured","detail":)"
            R"("Qorm will fall back to a default page-walk correction. Latency figures stay )"
            R"(usable, but they are slightly less precise on systems without huge pages."}])");
  EXPECT_TRUE(report["diagnosis"].is_null());
  EXPECT_EQ(checkout->invocations().at(0).args,
            (std::vector<std::string>{"--dry-run", "--verbose=2"}));
  EXPECT_EQ(checkout->invocations().at(0).cwd, checkout->root().string());
  EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
}

TEST_F(DriverRun, ClosingDuringARunAsksThePageAndCloseApplicationStopsItInOrder) {
  checkout->set_knobs("point_ms=1000\n");
  DriverSession driver(checkout->root(), config);
  const fs::path folder = start_measuring(driver);
  ASSERT_FALSE(folder.empty());

  // Closing the main window mid-run is refused (value false), and the page is asked through one
  // app:close-requested event with a null payload.
  driver.send_shell(3, Json{{"shell", "close_window"}, {"label", "main"}});
  const auto refused = driver.answer(3);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json_compact(*refused), R"({"id":3,"ok":true,"value":false})");
  // The question goes out before the answer.
  const auto asked = driver.events_named("app:close-requested");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0]["payload"].is_null());
  // The run goes on untouched until the page answers.
  EXPECT_EQ(record_status_becomes(folder, "running"), true);
  EXPECT_TRUE(driver.events_named("run:done").empty());

  // close_application is the page's reply to that question: it answers null, then the driver stops
  // the run and exits.
  driver.send(4, "close_application", Json::object());
  const auto closed = driver.answer(4);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json_compact(*closed), R"({"id":4,"ok":true,"value":null})");
  // The driver leaves on the exit request, its input still open.
  EXPECT_EQ(testing::how_it_ended(driver.wait_for_exit()), "exit 0");
  testing::expect_stopped_in_order(*checkout, folder);
}

TEST_F(DriverRun, AnExitRefusedWithNoWindowLeftStopsTheRunInOrderAndEnds) {
  checkout->set_knobs("point_ms=1000\n");
  DriverSession driver(checkout->root(), config);
  const fs::path folder = start_measuring(driver);
  ASSERT_FALSE(folder.empty());

  // With no window left there is no page to ask: the exit request is answered false, yet the
  // driver still stops the run and exits on its own.
  driver.send_shell(2, Json{{"shell", "request_exit"}, {"mainWindowOpen", false}});
  const auto refused = driver.answer(2);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json_compact(*refused), R"({"id":2,"ok":true,"value":false})");
  EXPECT_EQ(testing::how_it_ended(driver.wait_for_exit()), "exit 0");
  // With no page there is nobody to ask.
  EXPECT_TRUE(driver.events_named("app:close-requested").empty());
  testing::expect_stopped_in_order(*checkout, folder);
}

TEST_F(DriverRun, ClosingWhileIdleEndsWithoutAQuestion) {
  DriverSession driver(checkout->root(), config);
  // When idle, closing the window is allowed at once (value true), and the driver exits without
  // asking the page.
  driver.send_shell(1, Json{{"shell", "close_window"}, {"label", "main"}});
  const auto closed = driver.answer(1);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json_compact(*closed), R"({"id":1,"ok":true,"value":true})");
  EXPECT_EQ(testing::how_it_ended(driver.wait_for_exit()), "exit 0");
  EXPECT_TRUE(driver.events_named("app:close-requested").empty());
}

}  // namespace
}  // namespace qorm
