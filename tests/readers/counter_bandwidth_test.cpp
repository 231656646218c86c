// Bandwidth files: each counter family, the block rules and the settings they use.
#include "live/counter_bandwidth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace qorm {
namespace {

// A time line that closes a block after one second, so each block's rate is its byte total per
// second.
constexpr std::string_view one_second = "       1.000000000 seconds time elapsed\n\n";

// Appends the time line that closes a block; a case passes its own line to use another duration.
std::string timed(std::string_view events, std::string_view time = one_second) {
  return std::string(events) + std::string(time);
}

// expected holds one rate per closed block, in file order; an empty list means no block produced a
// value.
struct BandwidthCase {
  std::string name;
  std::string text;
  PlotterSettings settings;
  std::vector<double> expected;
};

// Compares within 1e-12 because each rate comes from double multiplication and division, which
// need not land exactly on the decimal literal.
void check(const BandwidthCase& c) {
  SCOPED_TRACE(c.name);
  const std::vector<double> got = parse_counter_bandwidth_text(c.text, c.settings);
  ASSERT_EQ(got.size(), c.expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-12);
}

// Rates are in 10^9 bytes per second. For cas_count lines, (1,000,000 + 500,000) lines x 64 bytes
// / 1 s = 96,000,000 bytes/s, shown as 0.096; the families giving 0.128 also count 64-byte lines,
// from 2,000,000. dram_channel_data counts lines too (10^9 x 64 = 64.0), dram_byte counts bytes
// (10^10 = 10.0), and cmem_rd gives 32 bytes per count.
TEST(CounterBandwidth, EachFamily) {
  // Link flits are divided by 9 per line: (900,000,000 + 900,000,000) / 9 x 64 = 12.8 x 10^9. The
  // pcm_cxl values are already MB/s, so 25,000 becomes 25.0 whatever the time line says; a total
  // value takes precedence over read plus write, and read without write gives nothing.
  const BandwidthCase cases[] = {
      {"cas_count lines",
       timed("  1,000,000  uncore_imc/cas_count_read/\n"
             "    500,000  uncore_imc/cas_count_write/\n"),
       {},
       {0.096}},
      {"imc data reads and writes",
       timed("  1,000,000 unc_m_imc_data_reads\n"
             "  1,000,000 unc_m_imc_data_writes\n"),
       {},
       {0.128}},
      {"AMD memory controller",
       timed("  1,000,000 amd_umc/rd/\n  1,000,000 amd_umc/wr/\n"),
       {},
       {0.128}},
      {"uprof controller",
       timed("  1,000,000 uprof_umc_read\n  1,000,000 uprof_umc_write\n"),
       {},
       {0.128}},
      {"bus access", timed("  1,000,000 bus_access_rd\n  1,000,000 bus_access_wr\n"), {}, {0.128}},
      {"a64fx effective",
       timed("  1,000,000 a64fx_read_effective\n"
             "  1,000,000 a64fx_write_effective\n"),
       {},
       {0.128}},
      {"amc dcs", timed("  1,000,000 amc.dcs_rd\n  1,000,000 amc.dcs_wr\n"), {}, {0.128}},
      {"local DRAM is a line count",
       timed("  1,000,000 data_from_local_dram\n  1,000,000 cas_count_write\n"),
       {},
       {0.128}},
      {"DRAM channel data", timed("  1,000,000,000 dram_channel_data_controller_0\n"), {}, {64.0}},
      {"DRAM bytes",
       timed("  6,000,000,000 dram_byte_rd\n  4,000,000,000 dram_byte_wr\n"),
       {},
       {10.0}},
      {"coherent memory", timed("  1,000,000,000 cmem_rd\n  0 cmem_wr\n"), {}, {32.0}},
      {"remote socket coherent memory",
       timed(
           "  1,000,000,000 remote_socket_rd_data\n  1,000,000,000 remote_socket_wr_total_bytes\n"),
       {},
       {33.0}},
      {"socket-link flits",
       timed("  900,000,000 unc_upi_rxl_flits.all_data\n"
             "  900,000,000 unc_upi_txl_flits.all_data\n"),
       {},
       {12.8}},
      {"remote DRAM is a link-flit read",
       timed("  900,000,000 data_from_remote_dram\n  900,000,000 txl_flits.all_data\n"),
       {},
       {12.8}},
      {"AMD data fabric remote",
       timed("  900,000,000 amd_df/remote_reads/\n"
             "  900,000,000 txl_flits.all_data\n"),
       {},
       {12.8}},
      {"CXL total in MB/s, time unused",
       timed("  25,000 pcm_cxl_total_mbps\n", "  7 seconds time elapsed\n"),
       {},
       {25.0}},
      {"CXL read and write",
       timed("  10,000 pcm_cxl_read_mbps\n  5,000 pcm_cxl_write_mbps\n"),
       {},
       {15.0}},
      {"CXL total wins over read and write",
       timed(
           "  10,000 pcm_cxl_read_mbps\n  5,000 pcm_cxl_write_mbps\n  1,000 pcm_cxl_total_mbps\n"),
       {},
       {1.0}},
      {"CXL read alone is not enough", timed("  10,000 pcm_cxl_read_mbps\n"), {}, {}},
  };
  for (const auto& c : cases) check(c);
}

// A line naming both words counts as a read, and wr matches a write; the last event line in a
// block picks the family, and a repeated event replaces the earlier value.
TEST(CounterBandwidth, LineOrderAndWords) {
  // Per-socket lines take their value from the third token, and any line containing S1 is skipped,
  // time lines too. A time of 0 or with no number keeps the block open: 1,500,000 x 64 / 2 s =
  // 0.048 for the later 2-second line. Blocks whose values are missing, not counted, carry a unit,
  // are negative or reach infinity yield nothing, and flags reset after each block.
  const BandwidthCase cases[] = {
      {"a line with both words is a read line",
       timed("  1,000,000 cas_count_read_write\n  500,000 cas_count_wr\n"),
       {},
       {0.096}},
      {"the block family is that of the last event line",
       timed("  1,000,000 cas_count_read\n  1,000,000 cas_count_write\n"
             "  1,000,000,000 dram_channel_data_controller\n"),
       {},
       {64.0}},
      {"values are replaced, not summed",
       timed("  9,000,000 cas_count_read\n  1,000,000 cas_count_read\n  500,000 cas_count_write\n"),
       {},
       {0.096}},
      {"per-socket output takes the third token, S1 lines skipped",
       timed("S0  1  1,000,000  cas_count_read\nS1  1  7,000,000  cas_count_read\n"
             "S0  1  500,000  cas_count_write\n"),
       {},
       {0.096}},
      {"S0 line with fewer than three tokens skipped",
       timed("  1,000,000 cas_count_read\nS0 cas_count_write\n  500,000 cas_count_write\n"),
       {},
       {0.096}},
      {"S1 anywhere skips the line, even a time line",
       "  1,000,000 cas_count_read\n  500,000 cas_count_write\n  1 seconds time elapsed S1\n",
       {},
       {}},
      {"not-counted write line leaves the block without writes",
       timed("  1,000,000 cas_count_read\n  <not counted> cas_count_write\n"),
       {},
       {}},
      {"value token with a unit does not parse",
       timed("  1,000,000 cas_count_read\n  500,000MB cas_count_write\n"),
       {},
       {}},
      {"time line of 0 keeps the block open",
       "  1,000,000 cas_count_read\n  0 seconds time elapsed\n  500,000 cas_count_write\n"
       "  2 seconds time elapsed\n",
       {},
       {0.048}},
      {"time line without a number keeps the block open",
       "  1,000,000 cas_count_read\n  seconds time elapsed\n  500,000 cas_count_write\n"
       "  1 seconds time elapsed\n",
       {},
       {0.096}},
      {"time text is case-sensitive",
       "  1,000,000 cas_count_read\n  500,000 cas_count_write\n  1 Seconds Time Elapsed\n",
       {},
       {}},
      {"two blocks in file order",
       timed("  1,000,000 cas_count_read\n  500,000 cas_count_write\n") +
           timed("  2,000,000 cas_count_read\n  1,000,000 cas_count_write\n"),
       {},
       {0.096, 0.192}},
      {"flags clear after a block: an old read value is not reused",
       timed("  1,000,000 cas_count_read\n  500,000 cas_count_write\n") +
           timed("  500,000 cas_count_write\n"),
       {},
       {0.096}},
      {"events after the last time line are unused",
       timed("  1,000,000 cas_count_read\n  500,000 cas_count_write\n") +
           "  1,000,000 cas_count_read\n  500,000 cas_count_write\n",
       {},
       {0.096}},
      {"CRLF lines",
       "  1,000,000 cas_count_read\r\n  500,000 cas_count_write\r\n"
       "  1 seconds time elapsed\r\n",
       {},
       {0.096}},
      {"overflow to infinity dropped",
       timed("  1e308 dram_byte_rd\n  1e308 dram_byte_wr\n", "  1e-300 seconds time elapsed\n"),
       {},
       {}},
      {"negative count dropped",
       timed("  -1,000,000 cas_count_read\n  500,000 cas_count_write\n"),
       {},
       {}},
      {"not valid UTF-8",
       timed("  1,000,000 cas_count_read\xFF\n  500,000 cas_count_write\n"),
       {},
       {}},
  };
  for (const auto& c : cases) check(c);
}

// CACHE_LINE_SIZE replaces the 64-byte line: 128 doubles the cas case to 0.192, 0 yields nothing,
// and a value that does not parse after trimming falls back to 64.
TEST(CounterBandwidth, Settings) {
  const std::string cas = timed("  1,000,000 cas_count_read\n  500,000 cas_count_write\n");
  const std::string flits = timed(
      "  900,000,000 rxl_flits.all_data\n"
      "  900,000,000 txl_flits.all_data\n");
  // UPI_SCALING_FACTOR replaces the 9 flits per line: 1,800,000,000 / 18 x 64 = 6.4 x 10^9; a
  // factor of 0 gives an infinite rate, which is dropped.
  const BandwidthCase cases[] = {
      {"line size 128", cas, {{"CACHE_LINE_SIZE", "128"}}, {0.192}},
      {"line size 0 gives nothing", cas, {{"CACHE_LINE_SIZE", "0"}}, {}},
      {"line size that does not parse uses 64", cas, {{"CACHE_LINE_SIZE", "64 bytes"}}, {0.096}},
      {"line size trimmed", cas, {{"CACHE_LINE_SIZE", " 128 "}}, {0.192}},
      {"flits per line", flits, {{"UPI_SCALING_FACTOR", "18"}}, {6.4}},
      {"zero flits per line gives infinity, dropped", flits, {{"UPI_SCALING_FACTOR", "0"}}, {}},
  };
  for (const auto& c : cases) check(c);
}

// The path form reads the file and applies the same settings as the text form; a missing file
// gives an empty list rather than an error.
TEST(CounterBandwidth, ReadsTheFile) {
  testing::TempFolder folder;
  const auto path = folder.write("bw/bw_100_0.txt",
                                 timed("  1,000,000 cas_count_read\n  500,000 cas_count_write\n"));
  const std::vector<double> got = parse_counter_bandwidth(path, {{"CACHE_LINE_SIZE", "128"}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(got[0], 0.192, 1e-12);
  EXPECT_TRUE(parse_counter_bandwidth(folder.path() / "bw/missing.txt", {}).empty());
}

}  // namespace
}  // namespace qorm
