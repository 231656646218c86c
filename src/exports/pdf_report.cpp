// The one-page landscape report of a measurement folder's curves: memory_curves.pdf.
#include "exports/pdf_report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/app_identity.hpp"
#include "exports/pdf_objects.hpp"

namespace qorm {

namespace {

// The page and the plot area inside it, in points from the lower left.
constexpr float plot_left = 74.0f;
// plot_right and plot_top must stay equal to plot_left + plot_width and plot_bottom + plot_height,
// because the grid uses both forms.
constexpr float plot_width = 622.0f;
constexpr float plot_right = 696.0f;
constexpr float plot_bottom = 102.0f;
constexpr float plot_height = 374.0f;
constexpr float plot_top = 476.0f;

// Components run from 0 to 1, as the rg and RG operators take them.
struct Colour {
  float red, green, blue;
};
constexpr Colour title_colour{0.071f, 0.31f, 0.596f};
constexpr Colour text_colour{0.3f, 0.35f, 0.4f};
constexpr Colour grid_colour{0.88f, 0.9f, 0.93f};
constexpr Colour peak_colour{0.45f, 0.5f, 0.55f};

// Points that can be drawn: both values finite.
bool drawable(const CurvePoint& point) {
  return std::isfinite(point.bandwidth_gbs) && std::isfinite(point.latency_ns);
}

// Axis ends: 1.06 x the largest value, kept finite for values near the top of the range.
double axis_end(double largest) {
  // Past about max/1.06 the product overflows to infinity, and min brings it back to the largest
  // double.
  return std::min(1.06 * largest, std::numeric_limits<double>::max());
}

// ReportPage wraps one content stream with drawing shorthands and maps data values to page points
// using the two axis ends fixed at construction.
class ReportPage {
 public:
  ReportPage(double bandwidth_end, double latency_end)
      : bandwidth_end_(bandwidth_end), latency_end_(latency_end) {}

  // rg sets the fill colour, which text is also painted with, so fill() must come before
  // text_line() for text to get that colour.
  void fill(Colour colour) { content_.numbers("rg", {colour.red, colour.green, colour.blue}); }
  // RG sets the stroke colour, which lines drawn with S use.
  void stroke(Colour colour) { content_.numbers("RG", {colour.red, colour.green, colour.blue}); }
  void line_width(float width) { content_.numbers("w", {width}); }
  void move_to(float x, float y) { content_.numbers("m", {x, y}); }
  void line_to(float x, float y) { content_.numbers("l", {x, y}); }
  void rectangle(float x, float y, float width, float height) {
    content_.numbers("re", {x, y, width, height});
  }
  void operation(std::string_view name, const std::vector<std::string>& operands = {}) {
    content_.operation(name, operands);
  }

  // Each line is its own BT..ET block, so Td starts from the page origin and x, y are absolute
  // page coordinates.
  void text_line(std::string_view text, float x, float y, float size) {
    content_.operation("BT");
    content_.operation("Tf", {"/F1", pdf_number(size)});
    content_.numbers("Td", {x, y});
    content_.operation("Tj", {pdf_string(text)});
    content_.operation("ET");
  }

  float x_of(double bandwidth) const {
    // With bandwidth_end 106, a bandwidth of 53 gives 74 + 622 × 0.5 = 385.
    return plot_left + plot_width * static_cast<float>(bandwidth / bandwidth_end_);
  }
  float y_of(double latency) const {
    return plot_bottom + plot_height * static_cast<float>(latency / latency_end_);
  }

  const std::string& bytes() const { return content_.bytes(); }

 private:
  PdfContent content_;
  double bandwidth_end_;
  double latency_end_;
};

Colour colour_of(std::int64_t ratio) {
  const MixColour mix = mix_colour(ratio);
  return Colour{mix.red, mix.green, mix.blue};
}

// Object positions must match the fixed references: catalog 1, pages 2, page 3, font 4, content 5.
// The 842 × 595 media box is A4 landscape.
std::string the_document(const std::string& content) {
  std::vector<PdfObject> objects(5);
  objects[0].dictionary = {{"/Type", pdf_text("/Catalog")}, {"/Pages", pdf_text("2 0 R")}};
  objects[1].dictionary = {
      {"/Type", pdf_text("/Pages")}, {"/Kids", pdf_text("[3 0 R]")}, {"/Count", pdf_text("1")}};
  objects[2].dictionary = {
      {"/Type", pdf_text("/Page")},
      {"/Parent", pdf_text("2 0 R")},
      {"/MediaBox", pdf_text("[0 0 842 595]")},
      {"/Contents", pdf_text("5 0 R")},
      {"/Resources", pdf_dictionary({{"/Font", pdf_dictionary({{"/F1", pdf_text("4 0 R")}})}})}};
  objects[3].dictionary = {{"/Type", pdf_text("/Font")},
                           {"/Subtype", pdf_text("/Type1")},
                           {"/BaseFont", pdf_text("/Helvetica")}};
  objects[4].is_stream = true;
  objects[4].stream = content;
  return write_pdf_document(objects, "1 0 R");
}

}  // namespace

std::string fixed_decimals(double value, int decimals) {
  // Large enough for the longest finite double written without an exponent.
  char text[400];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // A failed conversion aborts instead of returning a partial number.
  if (written.ec != std::errc()) std::abort();
  return std::string(text, written.ptr);
}

MixColour mix_colour(std::int64_t ratio) {
  // Ratio 0 gives the title colour and 100 gives a lighter blue. For 50: t = 0.5, giving 0.291,
  // 0.495, 0.731.
  const float t = static_cast<float>(std::clamp<std::int64_t>(ratio, 0, 100)) / 100.0f;
  return MixColour{0.071f + 0.44f * t, 0.31f + 0.37f * t, 0.596f + 0.27f * t};
}

Result<std::string> write_pdf_report(const std::vector<RatioCurve>& curves,
                                     const std::optional<ScoreReport>& score, double peak_gbs,
                                     const ExportStop& stop) {
  const bool has_peak = std::isfinite(peak_gbs) && peak_gbs > 0.0;
  // Starting at 1.0 keeps both axis ends at least 1.06, so there is never a zero divisor, even
  // with no drawable points.
  double largest_bandwidth = 1.0;
  double largest_latency = 1.0;
  for (const RatioCurve& curve : curves) {
    for (const CurvePoint& point : curve.points) {
      if (!drawable(point)) continue;
      largest_bandwidth = std::max(largest_bandwidth, point.bandwidth_gbs);
      largest_latency = std::max(largest_latency, point.latency_ns);
    }
  }
  // The peak is included so its dashed line falls inside the plot.
  const double bandwidth_end = axis_end(std::max(largest_bandwidth, has_peak ? peak_gbs : 0.0));
  const double latency_end = axis_end(largest_latency);
  ReportPage page(bandwidth_end, latency_end);

  page.fill(title_colour);
  page.text_line("Qorm memory system results", 62, 552, 24);
  page.fill(text_colour);
  const std::string mixes = std::to_string(curves.size()) + " read/write mixes";
  page.text_line(score
                     ? "Qorm Score: " + fixed_decimals(score->overall_score, 2) + "   |   " + mixes
                     : mixes + "   |   Measured bandwidth and latency",
                 62, 525, 11);

  // Six grid lines at fifths of each axis. With bandwidth_end 106 the labels read 0.0, 21.2, …,
  // 106.0; latency labels have no decimals.
  for (int i = 0; i <= 5; ++i) {
    const float t = static_cast<float>(i) / 5.0f;
    const float x = plot_left + plot_width * t;
    const float y = plot_bottom + plot_height * t;
    page.stroke(grid_colour);
    page.line_width(0.5f);
    page.move_to(x, plot_bottom);
    page.line_to(x, plot_top);
    page.operation("S");
    page.move_to(plot_left, y);
    page.line_to(plot_right, y);
    page.operation("S");
    page.fill(text_colour);
    // x − 9 roughly centres the label under its grid line.
    page.text_line(fixed_decimals(bandwidth_end * static_cast<double>(t), 1), x - 9, 83, 9);
    page.text_line(fixed_decimals(latency_end * static_cast<double>(t), 0), 30, y - 3, 9);
  }
  page.text_line("Bandwidth (GB/s)", 325, 60, 11);
  page.text_line("Latency (ns)", 30, 490, 11);

  const Error cancelled = fail(std::string(export_cancelled_text));
  std::vector<const CurvePoint*> points;
  for (const RatioCurve& curve : curves) {
    // The stop is checked before each curve, again after filtering, and every 256 points while
    // drawing.
    if (stop.reached()) return cancelled;
    const Colour colour = colour_of(curve.ratio);
    page.stroke(colour);
    page.fill(colour);
    page.line_width(1.1f);
    // The pointer vector is reused across curves and only refilled.
    points.clear();
    for (const CurvePoint& point : curve.points) {
      if (drawable(point)) points.push_back(&point);
    }
    if (points.empty()) continue;
    if (stop.reached()) return cancelled;
    // A path of one point strokes nothing, so a lone point is drawn as a 3 × 3 filled square
    // centred on it.
    if (points.size() == 1) {
      const float x = page.x_of(points[0]->bandwidth_gbs);
      const float y = page.y_of(points[0]->latency_ns);
      page.rectangle(x - 1.5f, y - 1.5f, 3, 3);
      page.operation("f");
      continue;
    }
    for (size_t index = 0; index < points.size(); ++index) {
      // The check is skipped at index 0, then made at 256, 512 and so on.
      if (index > 0 && index % 256 == 0 && stop.reached()) return cancelled;
      const float x = page.x_of(points[index]->bandwidth_gbs);
      const float y = page.y_of(points[index]->latency_ns);
      if (index == 0) {
        page.move_to(x, y);
      } else {
        page.line_to(x, y);
      }
    }
    // One stroke paints the whole polyline of this curve.
    page.operation("S");
  }

  if (has_peak) {
    const float x = page.x_of(peak_gbs);
    page.stroke(peak_colour);
    page.line_width(0.8f);
    // A dash array of [3 3] with phase 0 draws 3 points on and 3 points off.
    page.operation("d", {"[3 3]", "0"});
    page.move_to(x, plot_bottom);
    page.line_to(x, plot_top);
    page.operation("S");
    page.fill(text_colour);
    page.text_line("Theoretical peak: " + fixed_decimals(peak_gbs, 1) + " GB/s (dashed line)", 62,
                   38, 9);
  }
  // The dash is reset to solid whether or not a peak line was drawn.
  page.operation("d", {"[]", "0"});

  // Eleven swatches for 0 % to 100 % in steps of 10, placed 28 points apart from y = 136 up to y =
  // 416.
  for (int k = 0; k <= 10; ++k) {
    const float y = static_cast<float>(136 + 28 * k);
    page.fill(colour_of(10 * k));
    page.rectangle(727, y, 12, 16);
    page.operation("f");
    page.fill(text_colour);
    page.text_line(std::to_string(10 * k) + "%", 747, y + 4, 9);
  }
  page.text_line("Reads", 723, 470, 10);
  page.text_line("Qorm GUI " + std::string(app_version) + " | Raw averages, no smoothing", 510, 38,
                 9);
  // The content stream becomes object 5 of the fixed five-object document.
  return the_document(page.bytes());
}

}  // namespace qorm
