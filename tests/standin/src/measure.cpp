// A measuring invocation: the grid of points, the files of each point and the progress lines.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin.hpp"

namespace standin {

namespace {

// Ratios form the outer loop and pauses the inner loop of a measurement.
struct Grid {
  std::vector<long long> ratios;
  std::vector<long long> pauses;
};

// "small" keeps tests fast; "real" has the 765, 7650 and 30600 points of the real tiers.
Grid tier_grid(const Knobs& knobs, const std::string& tier) {
  // The real grid has 51 ratios (100, 98, ... 0) and pauses k*k. For example, lite has 51 × 15 =
  // 765 points with pauses 0 to 196. The small grid has 6, 9 or 15 points. Any tier name other
  // than lite or detailed gets the standard sizes.
  Grid grid;
  if (knobs.grid == "real") {
    for (long long ratio = 100; ratio >= 0; ratio -= 2) grid.ratios.push_back(ratio);
    long long count = tier == "lite" ? 15 : tier == "detailed" ? 600 : 150;
    for (long long k = 0; k < count; ++k) grid.pauses.push_back(k * k);
  } else {
    grid.ratios = tier == "lite"       ? std::vector<long long>{100, 0}
                  : tier == "detailed" ? std::vector<long long>{100, 75, 50, 25, 0}
                                       : std::vector<long long>{100, 50, 0};
    grid.pauses = {0, 10, 100};
  }
  // A non-empty knob replaces the whole axis. Command-line lists in run_measurement override it
  // again.
  if (!knobs.tier_ratios.empty()) grid.ratios = knobs.tier_ratios;
  if (!knobs.tier_pauses.empty()) grid.pauses = knobs.tier_pauses;
  return grid;
}

std::string joined(const std::vector<long long>& numbers) {
  // Long axes are shown as a count, so the 51 real ratios print as "51 values".
  if (numbers.size() > 12) return std::to_string(numbers.size()) + " values";
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    text += (i > 0 ? "," : "") + std::to_string(numbers[i]);
  }
  return text;
}

std::string eta_text(double seconds) {
  // Rounds to the nearest second before splitting: 125.4 gives "2m 5s", and 59.6 gives "1m 0s".
  long long whole = static_cast<long long>(seconds + 0.5);
  if (whole >= 60) return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
  return std::to_string(whole) + "s";
}

// Prints the current errno text, stops the generator and returns exit code 1.
int write_failure(const std::string& path, TrafficGenerator& generator) {
  std::fprintf(stderr, "qorm: could not write %s: %s\n", path.c_str(), std::strerror(errno));
  stop_traffic_generator(generator);
  return 1;
}

}  // namespace

// The knob-driven failure: an exit code after cleaning up, or a death by signal without.
int fail_now(const Invocation& invocation, TrafficGenerator& generator) {
  const Knobs& knobs = invocation.knobs;
  // Stdout is flushed first so that the progress lines already printed come before the failure
  // text on a shared terminal or log. A missing final newline is added.
  std::fflush(stdout);
  if (!knobs.fail_stderr.empty()) {
    std::fputs(knobs.fail_stderr.c_str(), stderr);
    if (knobs.fail_stderr.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  if (knobs.fail_signal > 0) {
    ::signal(knobs.fail_signal, SIG_DFL);
    ::raise(knobs.fail_signal);
    ::_exit(128 + knobs.fail_signal);
  }
  stop_traffic_generator(generator);
  return knobs.fail_code;
}

int run_measurement(const Invocation& invocation, const Options& options) {
  const Knobs& knobs = invocation.knobs;
  TrafficGenerator generator;
  // A knob value of 0 fails or hangs before any point is measured. The checks inside the loop
  // compare against done, which starts at 1.
  if (knobs.fail_after == 0) return fail_now(invocation, generator);
  if (knobs.hang_after == 0) hang_until_stopped();
  if (options.folder.empty()) {
    std::fprintf(stderr, "qorm: --folder=<absolute path> is needed to measure\n");
    // Exit code 2 signals a usage problem, unlike the 1 used for write failures.
    return 2;
  }

  Grid grid = tier_grid(knobs, options.tier.empty() ? "standard" : options.tier);
  if (!options.ratios.empty()) grid.ratios = options.ratios;
  if (!options.pauses.empty()) grid.pauses = options.pauses;
  long long total = static_cast<long long>(grid.ratios.size() * grid.pauses.size());
  // The results go to a multisequential or random subfolder of the given folder.
  std::string folder = options.folder + (options.multiseq ? "/multisequential" : "/random");

  // The folders and plotter.txt are written before the generator starts, so a failure here has no
  // generator to stop.
  if (!knobs.write_nothing) {
    for (const char* sub : {"/lat", "/bw"}) {
      if (!make_folders(folder + sub)) return write_failure(folder + sub, generator);
    }
    if (!write_via_temporary(folder + "/plotter.txt", plotter_text(invocation, options))) {
      return write_failure(folder + "/plotter.txt", generator);
    }
  }
  generator = start_traffic_generator(invocation);

  std::printf("Qorm memory benchmark (test stand-in)\n");
  std::printf("Measuring %lld points: read ratios %s; pauses %s; %lld samples each\n", total,
              joined(grid.ratios).c_str(), joined(grid.pauses).c_str(), options.repetitions);
  // The folder path may contain '%', and only progress lines may carry one.
  std::printf("Results folder: %s\n", without_percent(folder).c_str());

  auto start = std::chrono::steady_clock::now();
  double max_bandwidth = 0.0;
  long long done = 0;
  for (long long ratio : grid.ratios) {
    for (long long pause : grid.pauses) {
      sleep_ms(knobs.point_ms);
      // For example, ratio 75 and pause 10 give lat/lat_75_10.txt and bw/bw_75_10.txt, each made
      // visible only when complete.
      std::string name = std::to_string(ratio) + "_" + std::to_string(pause) + ".txt";
      if (!knobs.write_nothing) {
        std::string lat = folder + "/lat/lat_" + name;
        std::string bw = folder + "/bw/bw_" + name;
        if (!write_via_temporary(lat,
                                 latency_file_text(knobs, ratio, pause, options.repetitions))) {
          return write_failure(lat, generator);
        }
        if (!write_via_temporary(bw,
                                 bandwidth_file_text(knobs, ratio, pause, options.repetitions))) {
          return write_failure(bw, generator);
        }
      }
      ++done;
      double bandwidth = point_bandwidth_gbs(knobs, ratio, pause);
      max_bandwidth = std::max(max_bandwidth, bandwidth);

      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      // The 0.001 s floor keeps the rate from being zero. For example, 3 of 9 points done in 1.5 s
      // gives 0.5 s/pt, ETA "3s" and [ 33%].
      double per_point = std::max(elapsed.count() / static_cast<double>(done), 0.001);
      std::printf("[%3lld%%] point %lld/%lld  read ratio %lld  pause %lld  ETA: %s (%.3f s/pt)\n",
                  done * 100 / total, done, total, ratio, pause,
                  eta_text(per_point * static_cast<double>(total - done)).c_str(), per_point);
      if (options.verbose >= 2) {
        std::printf("    bandwidth %.3f GB/s, latency %.1f ns\n", bandwidth,
                    point_latency_ns(knobs, ratio, pause));
      }

      if (done == knobs.vanish_after) {
        ::unlink(invocation.program.c_str());
        log_line(invocation.root,
                 "{\"event\":\"vanished\",\"program\":" + json_string(invocation.program) + "}");
      }
      // These checks come after the point's files and progress line, so fail_after=3 leaves three
      // complete points behind.
      if (done == knobs.fail_after) return fail_now(invocation, generator);
      if (done == knobs.hang_after) hang_until_stopped();
    }
  }

  // Processed results are written only after every point. The CSV and the score file are each
  // optional.
  if (!knobs.write_nothing && (knobs.processed_csv || !knobs.processed_score.empty())) {
    std::string processed = folder + "/processed";
    if (!make_folders(processed)) return write_failure(processed, generator);
    std::string csv = processed + "/memory_curves.csv";
    if (knobs.processed_csv &&
        !write_via_temporary(
            csv, processed_csv_text(knobs, grid.ratios, grid.pauses, options.repetitions))) {
      return write_failure(csv, generator);
    }
    std::string score = processed + "/qorm_score.json";
    if (!knobs.processed_score.empty() &&
        !write_via_temporary(score, score_file_text(knobs.processed_score))) {
      return write_failure(score, generator);
    }
  }
  std::printf("Max BW Achieved: %.3f GB/s\n", max_bandwidth);
  std::printf("Measurement complete: %lld points in %s\n", done, without_percent(folder).c_str());
  // The generator is stopped on the success path as well, removing its process-id file before exit
  // code 0.
  stop_traffic_generator(generator);
  return 0;
}

}  // namespace standin
