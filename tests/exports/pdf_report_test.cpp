// The curve report: its exact bytes for a small run, its drawing rules, and what qpdf and
// pdftoppm make of it.
#include "exports/pdf_report.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "exports/pdf_objects.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::atomic<bool> no_cancel{false};

ExportStop far_stop(const std::atomic<bool>& cancel = no_cancel) {
  return ExportStop{&cancel, std::chrono::steady_clock::now() + std::chrono::hours(1)};
}

// A small quick run: three mixes, one of them a single point, and a score.
std::vector<RatioCurve> small_run_curves() {
  return {
      RatioCurve{100, {{12.5, 91.0}, {48.25, 104.5}, {59.75, 180.0}}},
      RatioCurve{50, {{10.0, 99.0}, {40.5, 121.25}}},
      RatioCurve{0, {{35.0, 140.0}}},
  };
}

ScoreReport small_run_score() {
  ScoreReport score;
  score.per_ratio[100] = {0.777995, 0.412345, 55.1234};
  score.overall_score = 42.375;
  score.bw_theoretical_gbs = 76.8;
  return score;
}

std::string report(const std::vector<RatioCurve>& curves, std::optional<ScoreReport> score,
                   double peak) {
  auto bytes = write_pdf_report(curves, score, peak, far_stop());
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

// The content stream between "stream\n" and "\nendstream".
std::string content_of(const std::string& pdf) {
  const auto start = pdf.find("stream\n");
  const auto end = pdf.find("\nendstream");
  if (start == std::string::npos || end == std::string::npos) return {};
  return pdf.substr(start + 7, end - start - 7);
}

bool has_line(const std::string& content, const std::string& line) {
  return ("\n" + content + "\n").find("\n" + line + "\n") != std::string::npos;
}

size_t count_lines(const std::string& content, const std::string& line) {
  size_t count = 0;
  std::istringstream lines(content);
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

// Runs a shell command; its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(PdfReport, SmallRunMatchesTheGoldenFile) {
  const std::string pdf = report(small_run_curves(), small_run_score(), 76.8);
  const std::string golden = read_text(std::string(QORM_EXPORTS_GOLDEN) + "/small_run.pdf");
  if (pdf != golden) {
    const auto actual = std::filesystem::temp_directory_path() / "small_run.actual.pdf";
    write_text(actual, pdf);
    FAIL() << "the report differs from the golden file; this run's bytes are in " << actual;
  }
}

TEST(PdfReport, DocumentLayoutHoldsItsOffsetsAndEnd) {
  const std::string pdf = report(small_run_curves(), std::nullopt, 0.0);
  EXPECT_EQ(pdf.substr(0, 16), std::string("%PDF-1.7\n%\x80\x80\x80\x80\n\n"));
  EXPECT_TRUE(pdf.ends_with("\n%%EOF"));
  EXPECT_EQ(pdf.find("/Info"), std::string::npos);
  EXPECT_EQ(pdf.find("/ID"), std::string::npos);
  // startxref names the table, and each of its entries names its object.
  const auto startxref = pdf.rfind("startxref\n");
  ASSERT_NE(startxref, std::string::npos);
  const size_t table = std::stoul(pdf.substr(startxref + 10));
  ASSERT_EQ(pdf.substr(table, 29), "xref\n0 6\n0000000000 65535 f\r\n");
  for (int object = 1; object <= 5; ++object) {
    const std::string entry = pdf.substr(table + 9 + 20 * object, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n\r\n");
    const size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.substr(offset, 8), std::to_string(object) + " 0 obj\n");
  }
  const std::string content = content_of(pdf);
  EXPECT_NE(pdf.find("/Length " + std::to_string(content.size()) + "\n"), std::string::npos);
  EXPECT_FALSE(content.ends_with("\n"));
  EXPECT_TRUE(
      content.starts_with("0.071 0.31 0.596 rg\nBT\n/F1 24 Tf\n62 552 Td\n"
                          "(Qorm memory system results) Tj\nET\n"));
}

TEST(PdfReport, DrawingRules) {
  // Without a peak: no dashed line and no peak text, but the solid pattern is still set.
  const std::string plain = content_of(report(small_run_curves(), std::nullopt, 0.0));
  EXPECT_FALSE(has_line(plain, "[3 3] 0 d"));
  EXPECT_TRUE(has_line(plain, "[] 0 d"));
  EXPECT_EQ(plain.find("Theoretical peak"), std::string::npos);
  EXPECT_TRUE(has_line(plain, "(3 read/write mixes   |   Measured bandwidth and latency) Tj"));
  for (const double no_peak : {nan, -1.0, inf}) {
    EXPECT_FALSE(
        has_line(content_of(report(small_run_curves(), std::nullopt, no_peak)), "[3 3] 0 d"));
  }

  // All latencies below 1 ns: the latency axis ends at 1.06, so its labels round to 0 and 1.
  const std::string tiny =
      content_of(report({RatioCurve{100, {{1.0, 0.5}, {2.0, 0.25}}}}, std::nullopt, 0.0));
  // Latency ticks 0, 0.212, 0.424, 0.636, 0.848 and 1.06.
  EXPECT_EQ(count_lines(tiny, "(0) Tj"), 3u);
  EXPECT_EQ(count_lines(tiny, "(1) Tj"), 3u);

  // A peak above every bandwidth widens the axis: the dashed line stands at 74 + 622 / 1.06.
  const std::string wide =
      content_of(report({RatioCurve{100, {{10.0, 90.0}, {20.0, 95.0}}}}, std::nullopt, 100.0));
  const float peak_x = 74.0f + 622.0f * static_cast<float>(1.0 / 1.06);
  EXPECT_TRUE(has_line(wide, "0.45 0.5 0.55 RG\n0.8 w\n[3 3] 0 d\n" + pdf_number(peak_x) +
                                 " 102 m\n" + pdf_number(peak_x) + " 476 l\nS"));
  EXPECT_TRUE(has_line(wide, "(Theoretical peak: 100.0 GB/s (dashed line)) Tj"));
  EXPECT_TRUE(has_line(wide, "(106.0) Tj"));  // the last bandwidth tick

  // One point: a 3 x 3 filled square and no stroke. No point: only the colours and the width.
  const std::string single = content_of(
      report({RatioCurve{100, {{100.0, 200.0}}}, RatioCurve{0, {{53.0, 106.0}}}}, std::nullopt, 0));
  EXPECT_TRUE(has_line(
      single, "0.071 0.31 0.596 RG\n0.071 0.31 0.596 rg\n1.1 w\n383.5 287.5 3 3 re\nf\n[] 0 d"));
  const std::string empty = content_of(report({RatioCurve{0, {}}}, std::nullopt, 0));
  EXPECT_TRUE(has_line(empty, "0.071 0.31 0.596 RG\n0.071 0.31 0.596 rg\n1.1 w\n[] 0 d"));

  // Read percentages outside 0..100 take the colour of the nearer end.
  const MixColour full = mix_colour(100);
  EXPECT_EQ(pdf_number(full.red) + " " + pdf_number(full.green) + " " + pdf_number(full.blue),
            pdf_number(mix_colour(130).red) + " " + pdf_number(mix_colour(130).green) + " " +
                pdf_number(mix_colour(130).blue));
  EXPECT_EQ(mix_colour(-5).red, 0.071f);
  EXPECT_EQ(mix_colour(-5).blue, 0.596f);

  // The score is rounded to two places with exact ties to the even digit.
  for (const auto& [overall, shown] :
       {std::pair{0.125, "0.12"}, {0.375, "0.38"}, {85.0, "85.00"}}) {
    ScoreReport score;
    score.overall_score = overall;
    EXPECT_TRUE(has_line(content_of(report(small_run_curves(), score, 0.0)),
                         std::string("(Qorm Score: ") + shown + "   |   3 read/write mixes) Tj"));
  }
}

TEST(PdfReport, LeavesOutPointsThatAreNotFinite) {
  const std::vector<RatioCurve> curves = {
      RatioCurve{100, {{nan, 90.0}, {20.0, 95.0}, {inf, 99.0}, {30.0, inf}, {40.0, 120.0}}},
      RatioCurve{50, {{nan, nan}, {-inf, 5.0}}},
  };
  const std::string content = content_of(report(curves, std::nullopt, nan));
  for (const char* word : {"nan", "inf", "NaN", "Inf"}) {
    EXPECT_EQ(content.find(word), std::string::npos) << word;
  }
  // The finite points alone set the scale: 40 GB/s x 1.06 = 42.4 at the last tick.
  EXPECT_TRUE(has_line(content, "(42.4) Tj"));
  EXPECT_TRUE(has_line(content, "(127) Tj"));  // 120 ns x 1.06 = 127.2
  // The first curve keeps two points and is stroked; the second has none left.
  const std::string first_colour = "0.511 0.68 0.86600006 RG";  // computed in float
  ASSERT_TRUE(has_line(content, first_colour));
  EXPECT_EQ(count_lines(content, "S"), 12u + 1u);  // twelve grid lines and the curve
}

TEST(PdfReport, StopsAtTheCancelFlagOrTheDeadline) {
  std::atomic<bool> cancel{true};
  auto stopped = write_pdf_report(small_run_curves(), std::nullopt, 76.8, far_stop(cancel));
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "Export cancelled.");
  const ExportStop late{&no_cancel, std::chrono::steady_clock::now()};
  stopped = write_pdf_report(small_run_curves(), std::nullopt, 76.8, late);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "Export cancelled.");
  // With nothing to draw there is nothing to stop.
  EXPECT_TRUE(write_pdf_report({}, std::nullopt, 76.8, late).ok());
}

TEST(PdfObjects, NumbersAndStrings) {
  const struct {
    float value;
    const char* text;
  } numbers[] = {{74.0f, "74"},        {0.0f, "0"},
                 {-0.0f, "0"},         {0.071f, "0.071"},
                 {198.4f, "198.4"},    {1.1f, "1.1"},
                 {-2.5f, "-2.5"},      {1e10f, "10000000000"},
                 {1e-7f, "0.0000001"}, {16777216.0f, "16777216"}};
  for (const auto& c : numbers) EXPECT_EQ(pdf_number(c.value), c.text) << c.text;
  EXPECT_EQ(pdf_string("Bandwidth (GB/s)"), "(Bandwidth (GB/s))");
  EXPECT_EQ(pdf_string("a\\b"), "(a\\\\b)");
  EXPECT_EQ(pdf_string("a) (b"), "(a\\) \\(b)");
  EXPECT_EQ(pdf_string("(open"), "(\\(open)");
  EXPECT_EQ(fixed_decimals(2.5, 0), "2");
  EXPECT_EQ(fixed_decimals(3.5, 0), "4");
  EXPECT_EQ(fixed_decimals(0.05, 1), "0.1");  // 0.05 is a little above the tie
}

// qpdf finds nothing wrong, also in a report with no drawable point; pdftoppm draws a landscape
// page with ink on it.
TEST(PdfReport, QpdfAndPdftoppmAcceptIt) {
  TempFolder folder;
  const struct {
    const char* name;
    std::vector<RatioCurve> curves;
  } cases[] = {
      {"small", small_run_curves()},
      {"nothing-drawable", {RatioCurve{100, {{nan, 1.0}}}, RatioCurve{0, {}}}},
  };
  for (const auto& c : cases) {
    const auto file = folder / (std::string(c.name) + ".pdf");
    write_text(file, report(c.curves, small_run_score(), 76.8));
    const auto [status, output] = run("qpdf --check '" + file.string() + "'");
    EXPECT_EQ(status, 0) << c.name << ": " << output;
    EXPECT_NE(output.find("No syntax or stream encoding errors found"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;

    const auto image = folder / c.name;
    const auto [drawn, drawn_output] =
        run("pdftoppm -r 36 -gray '" + file.string() + "' '" + image.string() + "'");
    ASSERT_EQ(drawn, 0) << drawn_output;
    const std::string pgm = read_text(image.string() + "-1.pgm");
    std::istringstream header(pgm);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    header >> magic >> width >> height >> maximum;
    ASSERT_EQ(magic, "P5");
    EXPECT_EQ(width, 421);  // 842 points at 36 per inch
    EXPECT_EQ(height, 298);
    const std::string pixels = pgm.substr(pgm.size() - static_cast<size_t>(width * height));
    size_t inked = 0;
    for (const char pixel : pixels) inked += static_cast<unsigned char>(pixel) < 200;
    EXPECT_GT(inked, pixels.size() / 100) << c.name;
  }
}

}  // namespace
}  // namespace qorm
