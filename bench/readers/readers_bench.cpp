// Speed of the measurement readers against their floors: reading the same bytes with no parsing,
// stat-ing the same files, and reading a list as long as a record with many members. Prints ratios;
// stops with an error when a reader misbehaves, so a wrong answer never shows as a better figure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "live/bounded_read.hpp"
#include "live/counter_bandwidth.hpp"
#include "live/curves_reader.hpp"
#include "live/latency_parser.hpp"
#include "live/plotter_settings.hpp"
#include "live/raw_measurements.hpp"
#include "live/text_rules.hpp"
#include "runner/run_record.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The benchmark's own folder, removed again when it stops with an error.
fs::path bench_folder;

// Ends the benchmark with a failure status: the code under measurement did something wrong.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void misbehaved(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fprintf(stderr, "readers benchmark: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
  std::error_code ignored;
  if (!bench_folder.empty()) fs::remove_all(bench_folder, ignored);
  std::exit(1);
}

// Best of `rounds` runs, in seconds: the floor and the reader are both measured warm.
double best_seconds(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

struct BestPair {
  double floor = 1e300;
  double work = 1e300;
};

// Best of `rounds` runs of each, taken in turns: a machine whose load changes during the run then
// slows the floor and the reader alike instead of whichever happened to run second.
BestPair best_in_turns(int rounds, const std::function<void()>& floor,
                       const std::function<void()>& work) {
  BestPair best;
  for (int i = 0; i < rounds; ++i) {
    best.floor = std::min(best.floor, best_seconds(1, floor));
    best.work = std::min(best.work, best_seconds(1, work));
  }
  return best;
}

// The whole file into a new buffer of its size with plain read(2): what any whole-file reader pays.
size_t plain_read(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::exit(1);
  struct stat info;
  if (::fstat(fd, &info) != 0) std::exit(1);
  const auto size = static_cast<size_t>(info.st_size);
  const std::unique_ptr<char[]> buffer(new char[size + 1]);
  size_t filled = 0;
  for (ssize_t got; (got = ::read(fd, buffer.get() + filled, size + 1 - filled)) > 0;) {
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  return filled;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

// One interval of the memory-controller counters, as the counting tool prints it.
std::string bandwidth_block(unsigned n) {
  char text[512];
  std::snprintf(text, sizeof text,
                " Performance counter stats for 'system wide':\n\n"
                "       %u,%03u,%03u      uncore_imc_0/cas_count_read/\n"
                "         %u,%03u,%03u      uncore_imc_0/cas_count_write/\n"
                "                 0      uncore_imc_0/cas_count_all/\n\n"
                "       1.%09u seconds time elapsed\n\n",
                100 + n % 800, n % 1000, (n * 7) % 1000, 10 + n % 300, (n * 3) % 1000,
                (n * 11) % 1000, (n * 13) % 1000000000u);
  return text;
}

// One pointer-chase counter block, with cycles, accesses and two raw translation events.
std::string latency_block(unsigned n) {
  char text[1024];
  std::snprintf(text, sizeof text,
                " Performance counter stats for './ptr_chase --size=1G':\n\n"
                "     %u,%03u,%03u,%03u      cycles:u\n"
                "        %u,%03u,%03u      r2d:u\n"
                "        %u,%03u,%03u      r34:u\n"
                "       %u,%03u,%03u      mem_load_retired.l3_miss:u  # accesses\n"
                "     1,234,567,890      instructions:u\n\n"
                "       1.%09u seconds time elapsed\n\n"
                "       0.%09u seconds user\n"
                "       0.%09u seconds sys\n\n",
                2 + n % 3, n % 1000, (n * 3) % 1000, (n * 7) % 1000, 1 + n % 9, n % 1000,
                (n * 5) % 1000, 2 + n % 9, (n * 9) % 1000, n % 1000, 10 + n % 40, n % 1000,
                (n * 17) % 1000, (n * 19) % 1000000000u, (n * 23) % 1000000000u,
                (n * 29) % 1000000000u);
  return text;
}

std::string text_of_size(size_t bytes, std::string (*block)(unsigned)) {
  std::string text;
  text.reserve(bytes + 1024);
  for (unsigned n = 1; text.size() < bytes; ++n) text += block(n);
  return text;
}

void parse_throughput(const fs::path& base) {
  const qorm::PlotterSettings settings = {{"CPU_FREQ", "3.0"}};
  constexpr size_t size = 50u << 20;
  const fs::path bw_file = base / "bw_big.txt";
  const fs::path lat_file = base / "lat_big.txt";
  write_file(bw_file, text_of_size(size, bandwidth_block));
  write_file(lat_file, text_of_size(size, latency_block));
  const double mb = static_cast<double>(fs::file_size(bw_file)) / 1e6;
  const double lat_mb = static_cast<double>(fs::file_size(lat_file)) / 1e6;

  size_t sink = 0;
  constexpr int rounds = 7;
  // The bandwidth parser reads its file itself; the latency text is read and checked the way the
  // raw measurement reader does before it is parsed.
  // Every round must find every block; a parser that skips part of the file is not faster.
  const auto read_bytes = [](const fs::path& file) {
    auto bytes = qorm::read_regular_file_bytes(file, qorm::raw_file_cap, true);
    if (!bytes) misbehaved("the bounded reader refused %s", file.c_str());
    return std::move(*bytes);
  };
  const size_t bw_blocks = qorm::parse_counter_bandwidth(bw_file, settings).size();
  const auto lat_text = read_bytes(lat_file);
  const size_t lat_blocks = qorm::parse_latency_text(lat_text.view(), settings).size();
  if (bw_blocks == 0 || lat_blocks == 0) {
    misbehaved("the parsers found %zu bandwidth and %zu latency blocks", bw_blocks, lat_blocks);
  }
  const auto bw = best_in_turns(
      rounds, [&] { sink += plain_read(bw_file); },
      [&] {
        const size_t found = qorm::parse_counter_bandwidth(bw_file, settings).size();
        if (found != bw_blocks) misbehaved("bandwidth blocks %zu, then %zu", bw_blocks, found);
        sink += found;
      });
  const double bw_plain = bw.floor;
  const double bw_parse = bw.work;
  const double bw_read = best_seconds(rounds, [&] { sink += read_bytes(bw_file).size(); });
  const auto lat = best_in_turns(
      rounds, [&] { sink += plain_read(lat_file); },
      [&] {
        const auto text = read_bytes(lat_file);
        if (!qorm::is_valid_utf8(text.view())) misbehaved("the latency text is not valid UTF-8");
        const size_t found = qorm::parse_latency_text(text.view(), settings).size();
        if (found != lat_blocks) misbehaved("latency blocks %zu, then %zu", lat_blocks, found);
        sink += found;
      });
  const double lat_plain = lat.floor;
  const double lat_parse = lat.work;
  const double lat_read = best_seconds(rounds, [&] { sink += read_bytes(lat_file).size(); });
  const auto report = [](const char* what, double mb, double parse, double plain, double read) {
    std::printf(
        "%s %.1f MB: parse %.0f MB/s; plain read %.0f MB/s, ratio %.2f (aim <= 3); "
        "bounded reader %.0f MB/s, ratio %.2f\n",
        what, mb, mb / parse, mb / plain, parse / plain, mb / read, parse / read);
  };
  report("bandwidth parser:", mb, bw_parse, bw_plain, bw_read);
  report("latency parser:  ", lat_mb, lat_parse, lat_plain, lat_read);
  if (sink == 0) std::printf("(nothing parsed)\n");
  fs::remove(bw_file);
  fs::remove(lat_file);
}

// A measurement folder with one file pair per (ratio, pause); returns every file written.
std::vector<std::string> write_measurement_folder(const fs::path& folder,
                                                  const std::vector<int>& ratios, int pauses,
                                                  int bandwidth_blocks) {
  fs::create_directories(folder / "lat");
  fs::create_directories(folder / "bw");
  write_file(folder / "plotter.txt", "MEM_FREQ=4800\nN_CHANNELS=8 x 64\nCPU_FREQ=3.0\n");
  std::vector<std::string> files;
  unsigned n = 1;
  for (const int ratio : ratios) {
    for (int pause = 0; pause < pauses; ++pause) {
      const std::string middle = std::to_string(ratio) + "_" + std::to_string(pause * 10);
      std::string bandwidth;
      for (int b = 0; b < bandwidth_blocks; ++b) bandwidth += bandwidth_block(n++);
      const fs::path bw = folder / "bw" / ("bw_" + middle + ".txt");
      const fs::path lat = folder / "lat" / ("lat_" + middle + ".txt");
      write_file(bw, bandwidth);
      write_file(lat, latency_block(n++));
      files.push_back(bw.string());
      files.push_back(lat.string());
    }
  }
  return files;
}

void unchanged_poll(const fs::path& base) {
  // 30,000 pairs: 150 ratios x 200 pauses.
  std::vector<int> ratios;
  for (int r = 0; r < 150; ++r) ratios.push_back(r);
  const fs::path folder = base / "poll";
  const std::vector<std::string> files = write_measurement_folder(folder, ratios, 200, 1);

  qorm::MeasurementCache cache;
  const auto first = qorm::read_raw_measurements(folder, cache);
  if (!first || cache.measured_points.size() != files.size() / 2) {
    misbehaved("unchanged poll: the first poll did not read every pair (%zu of %zu points)",
               cache.measured_points.size(), files.size() / 2);
  }
  size_t sink = 0;
  const auto times = best_in_turns(
      9,
      [&] {
        struct stat info;
        for (const std::string& file : files) sink += ::stat(file.c_str(), &info) == 0 ? 1 : 0;
      },
      [&] {
        // Every round polls: nothing changed, so no round may report curves.
        if (qorm::read_raw_measurements(folder, cache).has_value()) {
          misbehaved("unchanged poll: a poll of an unchanged folder reported curves");
        }
      });
  const double stat_all = times.floor;
  const double poll = times.work;
  std::printf(
      "unchanged poll:   %zu pairs: poll %.1f ms, bare stat of %zu files %.1f ms, ratio %.2f "
      "(aim <= 1.5)\n",
      files.size() / 2, poll * 1e3, files.size(), stat_all * 1e3, poll / stat_all);
  if (sink == 0) std::printf("(nothing found)\n");
}

void detailed_run(const fs::path& base) {
  // A detailed full run: 30,600 points, 200 pauses for each of 51 ratios in three measurement
  // folders; each bandwidth file holds ten counter intervals.
  std::vector<int> ratios;
  for (int r = 0; r <= 100; r += 2) ratios.push_back(r);
  std::vector<fs::path> folders;
  std::vector<std::string> files;
  for (const char* name : {"multisequential", "random", "sequential"}) {
    folders.push_back(base / "run" / name);
    const auto written = write_measurement_folder(folders.back(), ratios, 200, 10);
    files.insert(files.end(), written.begin(), written.end());
  }
  size_t bytes = 0;
  for (const std::string& file : files) bytes += fs::file_size(file);

  size_t sink = 0;
  const double read_all = best_seconds(3, [&] {
    for (const fs::path& folder : folders) {
      for (const auto& entry : fs::directory_iterator(folder / "lat")) {
        sink += qorm::read_regular_file(entry.path(), qorm::raw_file_cap, true)->size();
      }
      for (const auto& entry : fs::directory_iterator(folder / "bw")) {
        sink += qorm::read_regular_file(entry.path(), qorm::raw_file_cap, true)->size();
      }
    }
  });
  size_t points = 0;
  const double curves = best_seconds(3, [&] {
    points = 0;
    for (const fs::path& folder : folders) {
      const auto read = qorm::read_run_curves(folder);
      if (!read.ok()) misbehaved("read_run_curves of %s: %s", folder.c_str(), read.error().c_str());
      for (const auto& curve : *read) points += curve.points.size();
    }
  });
  if (points != files.size() / 2) {
    misbehaved("read_run_curves found %zu points of %zu", points, files.size() / 2);
  }
  std::printf(
      "read_run_curves:  detailed run, %zu points, %.1f MB in %zu files: %.0f ms, bare read "
      "%.0f ms, ratio %.2f\n",
      points, static_cast<double>(bytes) / 1e6, files.size(), curves * 1e3, read_all * 1e3,
      curves / read_all);
  if (sink == 0) std::printf("(nothing read)\n");
}

// A hostile run record under the reader's 1 MiB cap: 90,000 members that the record does not know,
// against the same keys and values read as one list (no object to place them in). A reader that
// searched the members before each new key spent seconds here; placing each key at once keeps the
// record within a small factor of the list. The figure is also taken at a quarter of the members:
// the two ratios stay alike only when the cost grows in proportion to the members.
void many_member_record() {
  const auto texts = [](int members) {
    std::string object = "{\"mode\":\"full\",\"finishedAt\":7,\"guiVersion\":\"1.0.0-beta\"";
    std::string list = "[\"mode\",\"full\",\"finishedAt\",7,\"guiVersion\",\"1.0.0-beta\"";
    for (int i = 0; i < members; ++i) {
      const std::string key = "\"x" + std::to_string(i) + "\"";
      object += "," + key + ":0";
      list += "," + key + ",0";
    }
    return std::pair{object + "}", list + "]"};
  };
  for (const int members : {22500, 90000}) {
    const auto [object, list] = texts(members);
    if (object.size() > (size_t{1} << 20)) misbehaved("the record is above the 1 MiB cap");
    size_t sink = 0;
    const auto times = best_in_turns(
        5,
        [&] {
          const auto parsed = qorm::parse_json(list);
          if (!parsed || parsed->size() != static_cast<size_t>(2 * members + 6)) {
            misbehaved("the list of %d members did not read back", members);
          }
          sink += parsed->size();
        },
        [&] {
          const auto record = qorm::parse_run_record(object);
          if (!record || record->finished_at != 7) {
            misbehaved("the record of %d members did not read", members);
          }
          sink += static_cast<size_t>(record->finished_at);
        });
    std::printf(
        "many-member record: %d members, %.0f KB: %.1f ms, same values as a list %.1f ms, "
        "ratio %.2f (aim <= 3)\n",
        members, static_cast<double>(object.size()) / 1e3, times.work * 1e3, times.floor * 1e3,
        times.work / times.floor);
    if (sink == 0) std::printf("(nothing read)\n");
  }
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "qorm-bench-readers-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path base = pattern;
  bench_folder = base;
  std::printf("Measurement readers, files in %s (times are the best of several warm runs)\n",
              base.c_str());
  parse_throughput(base);
  unchanged_poll(base);
  detailed_run(base);
  many_member_record();
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
