// Bandwidth in GB/s from the memory-traffic counter output of the benchmark's bandwidth files.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "live/plotter_settings.hpp"

namespace qorm {

// The event family of a counter line, which decides how a block's values become a bandwidth.
enum class CounterFamily {
  LineCount,        // counts of cache lines moved
  DramChannelData,  // one DRAM data counter
  LinkFlits,        // socket-link flit counts
  CoherentMemory,   // coherent-memory counters
  DramBytes,        // byte counters
  CxlThroughput,    // read, write or total throughput in MB/s
};

// One bandwidth per block closed by a positive "seconds time elapsed" line, in file order; every
// entry is finite and greater than 0. Uses CACHE_LINE_SIZE (64) and UPI_SCALING_FACTOR (9) from
// the settings. Text that is not valid UTF-8 gives the empty list. As with latencies, the mean of
// the list can overflow and must then be dropped by the caller.
std::vector<double> parse_counter_bandwidth_text(std::string_view text,
                                                 const PlotterSettings& settings);

// parse_counter_bandwidth_text of the file at `path` (a regular file of at most 256 MiB, links
// followed); the empty list when it cannot be read.
std::vector<double> parse_counter_bandwidth(const std::filesystem::path& path,
                                            const PlotterSettings& settings);

}  // namespace qorm
