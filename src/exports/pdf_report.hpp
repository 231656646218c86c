// The one-page landscape report of a measurement folder's curves: memory_curves.pdf.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "exports/export_deadline.hpp"
#include "live/ratio_curve.hpp"
#include "metrics/score_file.hpp"

namespace qorm {

// The complete file: every curve in list order with its mix colour, a grid with tick labels, the
// theoretical peak `peak_gbs` as a dashed line when it is finite and greater than 0, the legend,
// and a title whose subtitle shows the score's overall_score when there is one. A point with a
// coordinate that is not finite is left out. Fails with export_cancelled_text when `stop` is
// reached at one of its checks; writes no file.
Result<std::string> write_pdf_report(const std::vector<RatioCurve>& curves,
                                     const std::optional<ScoreReport>& score, double peak_gbs,
                                     const ExportStop& stop);

// The text of `value` rounded to `decimals` places, exact ties to even ("0.12" for 0.125).
std::string fixed_decimals(double value, int decimals);

// The mix colour of read percentage `ratio`, clamped to 0..100: red, green, blue.
struct MixColour {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};
MixColour mix_colour(std::int64_t ratio);

}  // namespace qorm
