// The machine's theoretical peak memory bandwidth from the settings the benchmark wrote.
#pragma once

#include "live/plotter_settings.hpp"

namespace qorm {

// Bandwidth the scores are measured against, in GB/s (10^9 bytes per second); 0 when unknown.
// Tried in order: the PCM-based counter tool (a fixed 72), a given link bandwidth
// (NVLINK_BW_GB_S), memory bound to the remote socket (socket-link arithmetic), local DRAM
// (transfer rate x channels x bytes per transfer). Never negative, never infinite or NaN.
double theoretical_peak_gbs(const PlotterSettings& settings);

}  // namespace qorm
