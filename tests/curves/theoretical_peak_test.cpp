// The theoretical peak bandwidth rules and their worked examples.
#include "metrics/theoretical_peak.hpp"

#include <gtest/gtest.h>

namespace qorm {
namespace {

// The cases follow the rules in order. A PCM counter tool gives 72.0 before anything else. A link
// bandwidth in NVLINK_BW_GB_S is final, and when unusable it gives 0.0 rather than falling back to
// DRAM. A remote binding uses the socket links. Otherwise local DRAM gives rate x channels x bus
// width / 8, for example 3200 MT/s x 8 x 64 bits / 8 = 204,800 MB/s = 204.8 GB/s.
TEST(TheoreticalPeak, RulesInOrder) {
  struct Case {
    const char* what;
    PlotterSettings settings;
    double peak;
  };
  // For DRAM, the layout "8 x 64" supplies both the channel count and the width and wins over
  // BUS_WIDTH, while a bare count needs BUS_WIDTH. "3200 MT/s" is accepted, but "Could not detect
  // 3200", an empty rate and 400 nines all give 0.0.
  const PlotterSettings dram = {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}};
  // Remote with defaults gives 256.0, and a link clock of 10 gives 160.0, which is 10/16 of that.
  // A NaN or infinite clock, or an unparsable or NaN flit width, falls back to the default. A flit
  // of 0, zero links, or a product that overflows gives 0.0.
  const Case cases[] = {
      {"no settings", {}, 0.0},
      // The PCM-based counter tool.
      {"PCM flag with blanks", {{"IS_INTEL_PCM", " Yes\t"}, {"MEM_FREQ", "3200"}}, 72.0},
      {"PCM flag 1", {{"IS_INTEL_PCM", "1"}}, 72.0},
      {"PCM flag true", {{"IS_INTEL_PCM", "TRUE"}}, 72.0},
      {"PCM flag 2 is ignored",
       {{"IS_INTEL_PCM", "2"}, {"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}},
       204.8},
      {"tool name in capitals", {{"MEASURER", "Intel PCM 202"}}, 72.0},
      {"event names", {{"BW_EVENT", "pcm_memory"}}, 72.0},
      {"other tool", {{"MEASURER", "perf"}, {"NVLINK_BW_GB_S", "450"}}, 450.0},
      // A given link bandwidth is final.
      {"link bandwidth", {{"NVLINK_BW_GB_S", " 450 "}}, 450.0},
      {"unparsable link bandwidth",
       {{"NVLINK_BW_GB_S", "fast"}, {"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}},
       0.0},
      {"negative link bandwidth", {{"NVLINK_BW_GB_S", "-5"}}, 0.0},
      {"infinite link bandwidth", {{"NVLINK_BW_GB_S", "inf"}}, 0.0},
      // Memory on the remote socket.
      {"remote with defaults", {{"MEMORY_BINDING", " Remote "}}, 256.0},
      {"remote, link clock 16", {{"MEMORY_BINDING", "remote"}, {"UPI_FREQ", "16"}}, 256.0},
      {"remote, link clock 10", {{"MEMORY_BINDING", "REMOTE"}, {"UPI_FREQ", "10"}}, 160.0},
      {"remote, link clock NaN", {{"MEMORY_BINDING", "remote"}, {"UPI_FREQ", "nan"}}, 256.0},
      {"remote, link clock infinite", {{"MEMORY_BINDING", "remote"}, {"UPI_FREQ", "inf"}}, 256.0},
      {"remote, link clock -infinite", {{"MEMORY_BINDING", "remote"}, {"UPI_FREQ", "-inf"}}, 256.0},
      {"remote, flit 0", {{"MEMORY_BINDING", "remote"}, {"FLIT_BIT", "0"}}, 0.0},
      {"remote, flit unparsable", {{"MEMORY_BINDING", "remote"}, {"FLIT_BIT", "eighty"}}, 256.0},
      {"remote, flit NaN", {{"MEMORY_BINDING", "remote"}, {"FLIT_BIT", "nan"}}, 256.0},
      {"remote, no links", {{"MEMORY_BINDING", "remote"}, {"N_UPI_CHANNELS", "0"}}, 0.0},
      {"remote, overflow", {{"MEMORY_BINDING", "remote"}, {"UPI_FREQ", "1e308"}}, 0.0},
      {"local binding uses DRAM",
       {{"MEMORY_BINDING", "local"}, {"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}},
       204.8},
      // Local DRAM.
      {"channels with width", dram, 204.8},
      {"channels and bus width",
       {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8"}, {"BUS_WIDTH", "64"}},
       204.8},
      {"channels without width", {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8"}}, 0.0},
      {"width from layout wins",
       {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}, {"BUS_WIDTH", "32"}},
       204.8},
      {"rate with unit", {{"MEM_FREQ", "3200 MT/s"}, {"N_CHANNELS", "8 x 64"}}, 204.8},
      {"rate not detected", {{"MEM_FREQ", "Could not detect 3200"}, {"N_CHANNELS", "8 x 64"}}, 0.0},
      {"empty rate", {{"MEM_FREQ", ""}, {"N_CHANNELS", "8 x 64"}}, 0.0},
      {"rate without digits", {{"MEM_FREQ", "unknown"}, {"N_CHANNELS", "8 x 64"}}, 0.0},
      {"no channels", {{"MEM_FREQ", "3200"}}, 0.0},
      {"zero channels", {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "0"}, {"BUS_WIDTH", "64"}}, 0.0},
      {"zero bus width", {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8"}, {"BUS_WIDTH", "0"}}, 0.0},
      {"rate too large", {{"MEM_FREQ", std::string(400, '9')}, {"N_CHANNELS", "8 x 64"}}, 0.0},
      // Keys are matched exactly.
      {"key with a blank", {{"MEM_FREQ ", "3200"}, {"N_CHANNELS", "8 x 64"}}, 0.0},
  };
  // EXPECT_EQ compares doubles exactly, so each peak, such as 204.8 from the DRAM formula, must
  // come out bit for bit.
  for (const Case& c : cases) {
    EXPECT_EQ(theoretical_peak_gbs(c.settings), c.peak) << c.what;
  }
}

// Every key that can name the counter tool, and every word of the flag, marks the PCM tool.
TEST(TheoreticalPeak, EachToolKeyAndFlagWordMarksThePcmTool) {
  const PlotterSettings dram = {{"MEM_FREQ", "3200"}, {"N_CHANNELS", "8 x 64"}};
  // Any of these nine keys whose value contains PCM, in any case, marks the tool and overrides the
  // DRAM settings, giving 72.0 instead of 204.8. The same text without PCM leaves DRAM in force.
  for (const char* key : {"MEASURER", "BW_TOOL", "BW_MEASURER", "COUNTER_SOURCE", "READ_EVENT",
                          "WRITE_EVENT", "READ_EVENTS", "WRITE_EVENTS", "BW_EVENT"}) {
    PlotterSettings settings = dram;
    settings[key] = "uncore PCM counters";
    EXPECT_EQ(theoretical_peak_gbs(settings), 72.0) << key;
    settings[key] = "uncore counters";
    EXPECT_EQ(theoretical_peak_gbs(settings), 204.8) << key;
  }
  // Flag words are matched whole and without regard to case: true, yes, y, 1 and Y mark the tool,
  // while "yess" does not.
  for (const char* word : {"true", "yes", "y", "1", "Y"}) {
    PlotterSettings settings = dram;
    settings["IS_INTEL_PCM"] = word;
    EXPECT_EQ(theoretical_peak_gbs(settings), 72.0) << word;
  }
  // These words, including an empty value, leave the DRAM peak of 204.8 in force.
  for (const char* word : {"no", "0", "false", "yess", ""}) {
    PlotterSettings settings = dram;
    settings["IS_INTEL_PCM"] = word;
    EXPECT_EQ(theoretical_peak_gbs(settings), 204.8) << word;
  }
}

}  // namespace
}  // namespace qorm
