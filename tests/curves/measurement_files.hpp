// Temporary measurement folders with small latency and bandwidth files for the curve tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_folder.hpp"

namespace qorm::testing {

// A bandwidth block of the memory-controller counters: (read + write) x 64 bytes in `seconds`.
// The counts are written with thousands separators, as the counting tool prints them.
inline std::string bandwidth_block(std::string_view reads, std::string_view writes,
                                   std::string_view seconds = "1.000000000") {
  return std::string(" Performance counter stats for 'system wide':\n\n      ") +
         std::string(reads) + "      uncore_imc/cas_count_read/\n      " + std::string(writes) +
         "      uncore_imc/cas_count_write/\n\n       " + std::string(seconds) +
         " seconds time elapsed\n\n";
}

// A latency block that states its interquartile mean directly.
inline std::string latency_block(std::string_view nanoseconds) {
  return std::string(" Performance counter stats for './ptr_chase':\n    iqr_mean_ns: ") +
         std::string(nanoseconds) + "\n";
}

// Writes lat/lat_{middle}.txt and bw/bw_{middle}.txt of a measurement folder.
inline void write_pair(const std::filesystem::path& folder, std::string_view middle,
                       std::string_view bandwidth_text, std::string_view latency_text) {
  write_text(folder / "bw" / ("bw_" + std::string(middle) + ".txt"), bandwidth_text);
  write_text(folder / "lat" / ("lat_" + std::string(middle) + ".txt"), latency_text);
}

inline struct timespec modification_time(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) std::abort();
  return info.st_mtim;
}

inline void set_modification_time(const std::filesystem::path& path, struct timespec when) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
}

}  // namespace qorm::testing
