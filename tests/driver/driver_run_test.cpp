// Benchmark runs through qorm-test-driver against a built stand-in: a quick and a full run to
// "run:done", a cancel that keeps or discards the output, a failing benchmark, and the close
// protection around a run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "exit_status.hpp"
#include "standin/standin_fixture.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace qorm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using testing::read_text;

// One driver process with a pipe to its input and one from its output.
class DriverSession {
 public:
  DriverSession(const fs::path& checkout, const fs::path& config) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::vector<std::string> environment = {"HOME=" + config.string(),
                                            "XDG_CONFIG_HOME=" + config.string(),
                                            "QORM_ROOT=" + checkout.string(), "LANG=C.UTF-8"};
    for (const char* name : {"PATH", "TMPDIR"}) {
      if (const char* value = std::getenv(name))
        environment.push_back(name + ("=" + std::string(value)));
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(QORM_TEST_DRIVER), nullptr};
    if (posix_spawn(&pid_, QORM_TEST_DRIVER, &actions, nullptr, argv, envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    to_driver_ = input[1];
    from_driver_ = output[0];
  }

  ~DriverSession() {
    if (to_driver_ >= 0) ::close(to_driver_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_driver_);
  }

  void send(int id, std::string_view command, const Json& args) {
    Json request;
    request["id"] = id;
    request["cmd"] = std::string(command);
    request["args"] = args;
    write_line(request);
  }

  // A request that acts as the desktop: {"shell":"close_window","label":"main"} and the like.
  void send_shell(int id, Json request) {
    request["id"] = id;
    write_line(request);
  }

  // Every line the driver printed, in order, as it reads them.
  const std::vector<Json>& lines() const { return lines_; }

  // Reads until a line satisfies `wanted`; that line, or nothing after `limit`.
  template <typename Wanted>
  std::optional<Json> read_until(Wanted wanted,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    for (;;) {
      while (const auto line = next_buffered_line()) {
        if (wanted(*line)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{from_driver_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(from_driver_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

  std::optional<Json> answer(int id) {
    return read_until([id](const Json& line) { return line.contains("id") && line["id"] == id; });
  }

  std::optional<Json> event(std::string_view name) {
    return read_until([name](const Json& line) {
      return line.contains("event") && line["event"] == std::string(name);
    });
  }

  std::vector<Json> events_named(std::string_view name) const {
    std::vector<Json> found;
    for (const auto& line : lines_) {
      if (line.contains("event") && line["event"] == std::string(name)) found.push_back(line);
    }
    return found;
  }

  // Ends the input and waits for the driver to leave; its exit status.
  int finish() {
    ::close(to_driver_);
    to_driver_ = -1;
    return wait_for_exit();
  }

  // Waits for the driver to leave with its input still open; its exit status, or -1 when it
  // is still there after `limit`.
  int wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = Clock::now() + limit;
    read_until([](const Json&) { return false; }, limit);
    int status = -1;
    // Its output ends a moment before the process does.
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status;
  }

 private:
  void write_line(const Json& request) {
    const std::string line = json_compact(request) + "\n";
    ASSERT_EQ(::write(to_driver_, line.data(), line.size()), ssize_t(line.size()));
  }

  std::optional<Json> next_buffered_line() {
    const auto end = pending_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    auto line = parse_json(std::string_view(pending_).substr(0, end));
    pending_.erase(0, end + 1);
    EXPECT_TRUE(line.has_value());
    if (!line) return Json();
    lines_.push_back(*line);
    return line;
  }

  pid_t pid_ = -1;
  int to_driver_ = -1;
  int from_driver_ = -1;
  std::string pending_;
  std::vector<Json> lines_;
};

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = standin::Checkout::create(standin::Build::cached);
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
  }

  // Runs one benchmark run to its final event and returns the run folder.
  fs::path run_to_end(DriverSession& driver, const Json& args, std::string_view final_event) {
    driver.send(1, "start_run", args);
    const auto started = driver.answer(1);
    EXPECT_TRUE(started && (*started)["ok"] == true) << (started ? json_compact(*started) : "");
    if (!started || (*started)["ok"] != true) return {};
    EXPECT_TRUE(driver.event(final_event).has_value()) << "no " << final_event;
    return (*started)["value"].get<std::string>();
  }

  std::optional<standin::Checkout> checkout;
  testing::TempFolder config_folder;
  const fs::path config = config_folder.path();
};

// Whether the run record's status reads `status` within a few seconds.
bool record_status_becomes(const fs::path& folder, std::string_view status) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  do {
    const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
    if (record && record->is_object() && record->value("status", "") == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < end);
  return false;
}

void expect_progress_to_finish(const DriverSession& driver) {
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
  for (const auto& c : cases) {
    DriverSession driver(checkout->root(), config);
    const fs::path folder = run_to_end(driver, c.args, "run:done");
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.parent_path(), checkout->root());
    EXPECT_EQ(folder.filename().string().rfind(std::string("measuring_gui_") + c.mode + "_", 0),
              0u);
    // The plan comes first, then stages and progress; done closes the run.
    std::vector<std::string> names;
    for (const auto& line : driver.lines()) {
      if (line.contains("event")) names.push_back(line["event"].get<std::string>());
    }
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
  checkout->set_knobs("point_ms=200\n");
  for (const bool discard : {false, true}) {
    DriverSession driver(checkout->root(), config);
    driver.send(1, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
    const auto started = driver.answer(1);
    ASSERT_TRUE(started && (*started)["ok"] == true);
    const fs::path folder = (*started)["value"].get<std::string>();
    ASSERT_TRUE(driver.event("run:progress").has_value());

    driver.send(2, "cancel_run", Json{{"discardOutput", discard}});
    const auto cancelled = driver.answer(2);
    ASSERT_TRUE(cancelled.has_value());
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
  driver.send(1, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
  const auto started = driver.answer(1);
  ASSERT_TRUE(started && (*started)["ok"] == true);
  const fs::path folder = (*started)["value"].get<std::string>();
  ASSERT_TRUE(driver.event("run:progress").has_value());
  // The traffic generator has been started and recorded.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (checkout->logged_pids("traffic-gen").empty() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(checkout->logged_pids("traffic-gen").empty());

  EXPECT_EQ(testing::how_it_ended(driver.finish()), "exit 0");
  EXPECT_TRUE(driver.events_named("run:done").empty());
  const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["status"], "cancelled");
  for (const char* kind : {"start", "traffic-gen"}) {
    for (long pid : checkout->logged_pids(kind)) {
      EXPECT_FALSE(standin::process_running(pid)) << kind << " " << pid;
    }
  }
}

TEST_F(DriverRun, AFailingBenchmarkEndsWithItsExitCode) {
  checkout->set_knobs("fail_after=1\nfail_code=3\nfail_stderr=the memory controller said no\n");
  DriverSession driver(checkout->root(), config);
  const fs::path folder = run_to_end(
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
      run_to_end(driver, Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}}, "run:done");
  ASSERT_FALSE(folder.empty());
  const fs::path measurement = folder / "multisequential";
  for (const char* file :
       {"memory_curves.csv", "memory_curves.pdf", "qorm_score.json", "gui-export.json"}) {
    EXPECT_TRUE(fs::is_regular_file(measurement / "processed" / file)) << file;
  }

  driver.send(2, "list_runs", Json{{"offset", 0}, {"query", "FULL"}, {"status", "complete"}});
  const auto listed = driver.answer(2);
  ASSERT_TRUE(listed && (*listed)["ok"] == true) << (listed ? json_compact(*listed) : "");
  const Json& page = (*listed)["value"];
  EXPECT_EQ(page["total"], 1);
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

// The run was stopped in order: its record says "cancelled", its measurements are kept, and
// neither the benchmark nor a traffic generator runs on.
void expect_stopped_in_order(const standin::Checkout& checkout, const fs::path& folder) {
  const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["status"], "cancelled");
  bool measured = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    measured = measured || entry.path().filename() == "plotter.txt";
  EXPECT_TRUE(measured) << "the run's output is gone";
  for (const char* kind : {"start", "traffic-gen"}) {
    for (long pid : checkout.logged_pids(kind))
      EXPECT_FALSE(standin::process_running(pid)) << kind << " " << pid << " runs on";
  }
}

TEST_F(DriverRun, ClosingDuringARunAsksThePageAndCloseApplicationStopsItInOrder) {
  checkout->set_knobs("point_ms=1000\n");
  DriverSession driver(checkout->root(), config);
  driver.send(1, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
  const auto started = driver.answer(1);
  ASSERT_TRUE(started && (*started)["ok"] == true);
  const fs::path folder = (*started)["value"].get<std::string>();
  ASSERT_TRUE(driver.event("run:progress").has_value());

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

  driver.send(4, "close_application", Json::object());
  const auto closed = driver.answer(4);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json_compact(*closed), R"({"id":4,"ok":true,"value":null})");
  // The driver leaves on the exit request, its input still open.
  const int status = driver.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_stopped_in_order(*checkout, folder);
}

TEST_F(DriverRun, AnExitRefusedWithNoWindowLeftStopsTheRunInOrderAndEnds) {
  checkout->set_knobs("point_ms=1000\n");
  DriverSession driver(checkout->root(), config);
  driver.send(1, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
  const auto started = driver.answer(1);
  ASSERT_TRUE(started && (*started)["ok"] == true);
  const fs::path folder = (*started)["value"].get<std::string>();
  ASSERT_TRUE(driver.event("run:progress").has_value());

  driver.send_shell(2, Json{{"shell", "request_exit"}, {"mainWindowOpen", false}});
  const auto refused = driver.answer(2);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(json_compact(*refused), R"({"id":2,"ok":true,"value":false})");
  const int status = driver.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // With no page there is nobody to ask.
  EXPECT_TRUE(driver.events_named("app:close-requested").empty());
  expect_stopped_in_order(*checkout, folder);
}

TEST_F(DriverRun, ClosingWhileIdleEndsWithoutAQuestion) {
  DriverSession driver(checkout->root(), config);
  driver.send_shell(1, Json{{"shell", "close_window"}, {"label", "main"}});
  const auto closed = driver.answer(1);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(json_compact(*closed), R"({"id":1,"ok":true,"value":true})");
  const int status = driver.wait_for_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(driver.events_named("app:close-requested").empty());
}

}  // namespace
}  // namespace qorm
