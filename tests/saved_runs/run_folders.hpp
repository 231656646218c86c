// Small run folders written by the tests: measurement folders with a plotter.txt and a processed
// memory_curves.csv, run records, and file times set to the nanosecond.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "runner/run_record.hpp"
#include "support/temp_folder.hpp"

namespace qorm::testing {

inline constexpr std::string_view curves_header =
    "read_pct_rounded,pause,bandwidth_mean,latency_mean\n";

// A measurement folder: `settings` as plotter.txt and `rows` (ratio,pause,bandwidth,latency lines)
// as processed/memory_curves.csv.
inline void write_measurement(const std::filesystem::path& folder, std::string_view rows,
                              std::string_view settings = "MEM_FREQ=3200\nN_CHANNELS=8 x 64\n") {
  write_text(folder / "plotter.txt", settings);
  write_text(folder / "processed" / "memory_curves.csv",
             std::string(curves_header) + std::string(rows));
}

// A score file holding `text` in the measurement folder.
inline void write_score(const std::filesystem::path& folder, std::string_view text) {
  write_text(folder / "processed" / "qorm_score.json", text);
}

inline void set_modification_time(const std::filesystem::path& path, long long seconds,
                                  long nanoseconds = 0) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
}

// A record as the run start writes it, with the given status.
inline Manifest record_with(RunMode mode, RunStatus status) {
  Manifest record;
  record.mode = mode;
  record.gui_version = "1.0.0-beta";
  record.status = status;
  record.started_at = 1700000000;
  return record;
}

}  // namespace qorm::testing
