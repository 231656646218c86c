// The saved-run commands against their floors. list_runs over 1,000 saved runs (copies of one
// lite run of the stand-in, a third of them without a record): the first page cold (its legacy
// runs summarised and their caches written) and warm (every figure from a record or a cache),
// against reading the same records and caches with no other work. load_metrics on a real
// detailed run of the stand-in against reading every file it reads with no other work. Prints
// ratios; stops with an error when an answer is wrong.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "metrics/metrics_summary.hpp"
#include "run_records/recording_shell.hpp"
#include "runner/data_stamp.hpp"
#include "runner/run_limits.hpp"
#include "runner/run_list.hpp"
#include "runner/run_names.hpp"
#include "runner/run_start.hpp"
#include "runner/run_state.hpp"
#include "standin/standin_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int run_count = 1000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Best of `rounds` runs of each, taken in turns, so that a change in the machine's load slows
// both alike. `before_work` runs untimed before each timed `work`.
struct BestPair {
  double floor = 1e300;
  double work = 1e300;
};
BestPair best_in_turns(int rounds, const std::function<void()>& floor,
                       const std::function<void()>& before_work,
                       const std::function<void()>& work) {
  BestPair best;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    floor();
    best.floor = std::min(best.floor, seconds_since(start));
    before_work();
    start = Clock::now();
    work();
    best.work = std::min(best.work, seconds_since(start));
  }
  return best;
}

// The whole file with plain read(2) into a buffer; 0 when it cannot be opened.
size_t plain_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[65536];
  size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) total += size_t(got);
  ::close(fd);
  return total;
}

[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "saved runs bench: %s\n", what.c_str());
  std::exit(1);
}

fs::path measured_run(qorm::RunTier tier, const std::string& stamp) {
  using namespace qorm;
  static testing::RecordingShell shell;  // the worker may send its last event after the flag
  auto state = std::make_shared<RunState>();
  const auto folder = start_benchmark_run(shell, state, RunMode::full, tier, false, stamp);
  if (!folder.ok()) stop(folder.error());
  const auto end = Clock::now() + std::chrono::minutes(20);
  while (state->running->load()) {
    if (Clock::now() > end) stop("a run did not end within twenty minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto record = read_run_record(*folder);
  if (!record || record->status != RunStatus::completed || !record->figures ||
      !record->figures->has_data) {
    stop("a stand-in run did not complete with figures");
  }
  return *folder;
}

// 1,000 runs in `root`: copies of `model`; every third has no record (a legacy run), the others
// a record whose data stamp matches the copy, as the run's end leaves it.
void make_saved_runs(const fs::path& root, const fs::path& model) {
  using namespace qorm;
  const auto record = read_run_record(model);
  for (int i = 0; i < run_count; ++i) {
    const fs::path run =
        root / ("measuring_gui_full_" + format_unix_stamp(1900000000 - 3600 * std::int64_t(i)));
    fs::copy(model, run, fs::copy_options::recursive);
    if (i % 3 == 0) {
      fs::remove(run / run_record_file_name);
      continue;
    }
    Manifest copy = *record;
    copy.data_stamp = compute_data_stamp(run);
    if (!write_run_record(run, copy)) stop("could not write a record");
  }
}

std::string first_page(const fs::path& root, const qorm::RunListFilter& filter = {}) {
  return qorm::json_compact(qorm::run_page_json(qorm::list_saved_runs(root, {}, filter, 0)));
}

void check_page(const std::string& text, std::uint64_t total) {
  const auto page = qorm::parse_json(text);
  if (!page || (*page)["total"] != total || (*page)["runs"].size() != 24 ||
      (*page)["nextOffset"] != 24) {
    stop("list_runs gave a wrong page: " + text.substr(0, 300));
  }
  for (const auto& run : (*page)["runs"]) {
    if (run["hasData"] != true || run["ratioCount"] != 2)
      stop("a run has no figures: " + run.dump());
  }
}

void list_runs_bench(const fs::path& root) {
  using namespace qorm;
  const auto page_folders = [&] {
    std::vector<fs::path> folders;
    for (const auto& entry : list_saved_runs(root, {}, {}, 0).runs) folders.push_back(entry.folder);
    return folders;
  }();
  const auto remove_caches = [&] {
    for (const auto& folder : page_folders) fs::remove(folder / summary_cache_file_name);
  };
  // What the page needs at the least: the root's names, and each run's record and cache.
  const auto floor = [&] {
    size_t names = 0, bytes = 0;
    for (const auto& entry : fs::directory_iterator(root)) names += entry.path().native().size();
    for (const auto& folder : page_folders) {
      bytes += plain_read(folder / run_record_file_name);
      bytes += plain_read(folder / summary_cache_file_name);
    }
    if (names == 0 || bytes == 0) stop("nothing read");
  };

  // The same, plus one metadata read of every entry of the 24 runs: what the data stamps cost
  // the least.
  const auto walk_floor = [&] {
    floor();
    size_t entries = 0;
    for (const auto& folder : page_folders) {
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries += entry.symlink_status().type() != fs::file_type::none;
      }
    }
    if (entries == 0) stop("nothing walked");
  };

  check_page(first_page(root), run_count);
  const auto cold =
      best_in_turns(5, floor, remove_caches, [&] { check_page(first_page(root), run_count); });
  const auto warm = best_in_turns(
      15, floor, [] {}, [&] { check_page(first_page(root), run_count); });
  const auto warm_walk = best_in_turns(
      15, walk_floor, [] {}, [&] { check_page(first_page(root), run_count); });
  const RunListFilter legacy{"", "all", "legacy"};
  const double every_run =
      best_in_turns(
          3, floor, [] {}, [&] { check_page(first_page(root, legacy), (run_count + 2) / 3); })
          .work;

  std::printf("list_runs, first page of %d saved runs (24 runs: 8 legacy, 16 with a record):\n",
              run_count);
  std::printf("  floor A (list the root, read 24 records and caches): %8.2f ms\n",
              warm.floor * 1e3);
  std::printf("  floor B (A and a metadata read of every entry):      %8.2f ms\n",
              warm_walk.floor * 1e3);
  std::printf("  cold (8 summaries computed, 8 caches written):       %8.2f ms  ratio to A %6.2f\n",
              cold.work * 1e3, cold.work / cold.floor);
  std::printf(
      "  warm (figures from records and caches):              %8.2f ms  ratio to A %6.2f,"
      " to B %5.2f  (aim: under 20 ms)\n",
      warm.work * 1e3, warm.work / warm.floor, warm_walk.work / warm_walk.floor);
  std::printf("  warm, status filter \"legacy\" (all 1,000 runs):      %8.2f ms\n",
              every_run * 1e3);
}

void load_metrics_bench(const fs::path& run, const fs::path& root) {
  using namespace qorm;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(run / "multisequential")) {
    const auto& path = entry.path();
    if (!entry.is_regular_file()) continue;
    const std::string folder = path.parent_path().filename().string();
    if (folder == "lat" || folder == "bw" || path.filename() == "plotter.txt")
      files.push_back(path);
  }
  const auto floor = [&] {
    size_t bytes = 0;
    for (const auto& file : files) bytes += plain_read(file);
    if (bytes == 0) stop("nothing read");
  };
  const auto load_metrics = [&] {
    const auto summary = summarise_run_metrics(run, root);
    if (!summary || summary->ratio_count != 51) stop("load_metrics gave no summary of 51 mixes");
    if (json_compact(metrics_summary_json(*summary)).size() < 1000) stop("a short answer");
  };
  const auto timed = best_in_turns(
      5, floor, [] {}, load_metrics);
  std::printf("load_metrics on a detailed run (%zu files read):\n", files.size());
  std::printf("  floor (read every file, no parsing): %8.1f ms\n", timed.floor * 1e3);
  std::printf("  load_metrics:                        %8.1f ms  ratio %5.2f  (aim: 3x)\n",
              timed.work * 1e3, timed.work / timed.floor);
}

}  // namespace

int main() {
  using namespace qorm;
  auto checkout = standin::Checkout::create();
  if (!checkout.ok()) stop("could not build the stand-in: " + checkout.error());
  ::setenv("QORM_ROOT", checkout->root().c_str(), 1);
  ::unsetenv("QORM_BINARY");
  RunLimits limits;
  limits.first_phase_delay = std::chrono::milliseconds(0);
  set_run_limits(limits);

  const fs::path model = measured_run(RunTier::lite, "2000-01-01T00-00-00");
  const fs::path runs = checkout->root().parent_path() / "saved-runs";
  fs::create_directories(runs);
  make_saved_runs(runs, model);
  list_runs_bench(runs);

  checkout->set_knobs("grid=real\npoint_ms=0\n");
  const fs::path detailed = measured_run(RunTier::detailed, "2000-01-02T00-00-00");
  load_metrics_bench(detailed, checkout->root());
  fs::remove_all(runs);
  return 0;
}
