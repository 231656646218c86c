// The curves of one measurement folder: from its raw files, else from processed/memory_curves.csv.
#include "live/curves_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "common/display_text.hpp"
#include "live/bounded_read.hpp"
#include "live/decimal_number.hpp"
#include "live/raw_measurements.hpp"
#include "live/text_rules.hpp"

namespace qorm {

namespace {

// The pause travels with its point only to order a curve's points; it is NaN when the pause column
// is missing or unreadable.
struct CsvRow {
  double pause = 0.0;
  CurvePoint point;
};

// Fields between commas, with no quoting and no trimming.
std::vector<std::string_view> split_fields(std::string_view line) {
  // n commas give n+1 fields, and an empty line gives one empty field.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// Exact, case-sensitive match; the first column with that name wins.
std::optional<size_t> find_column(const std::vector<std::string_view>& header,
                                  std::string_view name) {
  const auto found = std::find(header.begin(), header.end(), name);
  if (found == header.end()) return std::nullopt;
  return static_cast<size_t>(found - header.begin());
}

// The total order of doubles as a signed integer: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // For negative values the raw bits grow with magnitude, so every bit but the sign is flipped to
  // reverse their order; positive values already order correctly.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

Result<std::vector<RatioCurve>> parse_curves_csv(std::string_view text,
                                                 const std::filesystem::path& csv_path) {
  // With no newline the whole text is the header and there are no rows.
  const size_t first_end = text.find('\n');
  std::string_view header_line = text.substr(0, first_end);
  // Drops the carriage return of a CRLF header so that the last column name still matches.
  if (first_end != std::string_view::npos && header_line.ends_with('\r')) {
    header_line.remove_suffix(1);
  }
  const std::vector<std::string_view> header = split_fields(header_line);

  // read_pct_rounded is preferred; rd_percentage is used only when it is absent.
  std::optional<size_t> ratio_column = find_column(header, "read_pct_rounded");
  if (!ratio_column) ratio_column = find_column(header, "rd_percentage");
  if (!ratio_column) return fail("memory_curves.csv has no read-ratio column");
  const std::optional<size_t> bandwidth_column = find_column(header, "bandwidth_mean");
  if (!bandwidth_column) return fail("memory_curves.csv has no bandwidth_mean column");
  const std::optional<size_t> latency_column = find_column(header, "latency_mean");
  if (!latency_column) return fail("memory_curves.csv has no latency_mean column");
  const std::optional<size_t> pause_column = find_column(header, "pause");
  // A missing pause column adds 0, which does not raise the maximum; the three required names
  // differ, so last_column is at least 2.
  const size_t last_column =
      std::max({*ratio_column, *bandwidth_column, *latency_column, pause_column.value_or(0)});

  // The ordered map keeps the curves in ascending ratio and gathers rows of one ratio wherever
  // they appear in the file.
  std::map<std::int64_t, std::vector<CsvRow>> rows_by_key;
  bool any_row = false;
  std::string_view rest =
      first_end == std::string_view::npos ? std::string_view() : text.substr(first_end + 1);
  // The last line is read even without a final newline; the empty line after a trailing newline
  // has one field and is skipped.
  bool more = first_end != std::string_view::npos;
  while (more) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      more = false;
    } else {
      if (line.ends_with('\r')) line.remove_suffix(1);
      rest.remove_prefix(end + 1);
    }

    const std::vector<std::string_view> fields = split_fields(line);
    // Rows too short for the needed columns are skipped without an error.
    if (fields.size() <= last_column) continue;
    const auto ratio = parse_decimal(fields[*ratio_column]);
    const auto bandwidth = parse_decimal(fields[*bandwidth_column]);
    const auto latency = parse_decimal(fields[*latency_column]);
    if (!ratio || !bandwidth || !latency) continue;
    if (!std::isfinite(*ratio) || !std::isfinite(*bandwidth) || !std::isfinite(*latency)) continue;
    // The curve key rounds halves away from zero (49.5 joins curve 50), and the range applies
    // to that key, so 100.4 still joins curve 100 while 100.6 and -1 are dropped.
    const double rounded_ratio = std::round(*ratio);
    if (rounded_ratio < 0.0 || rounded_ratio > 100.0 || *bandwidth <= 0.0 || *latency <= 0.0) {
      continue;
    }
    double pause = std::numeric_limits<double>::quiet_NaN();
    if (pause_column) pause = parse_decimal(fields[*pause_column]).value_or(pause);
    // The key lies in 0..100 after the check above, so the cast cannot overflow.
    rows_by_key[static_cast<std::int64_t>(rounded_ratio)].push_back(
        CsvRow{pause, CurvePoint{*bandwidth, *latency}});
    any_row = true;
  }
  // Fails only when every row was skipped; a header alone gives this error.
  if (!any_row) return fail("No usable bandwidth-latency points in " + display_path(csv_path));

  std::vector<RatioCurve> curves;
  curves.reserve(rows_by_key.size());
  for (auto& [key, rows] : rows_by_key) {
    // Descending pause; a missing pause (a NaN) comes first, equal pauses keep their file order.
    std::stable_sort(rows.begin(), rows.end(), [](const CsvRow& a, const CsvRow& b) {
      // quiet_NaN has a positive sign, so its key is above every number's, and the descending sort
      // places it first.
      return total_order_key(a.pause) > total_order_key(b.pause);
    });
    RatioCurve curve{key, {}};
    curve.points.reserve(rows.size());
    for (const CsvRow& row : rows) curve.points.push_back(row.point);
    curves.push_back(std::move(curve));
  }
  return curves;
}

Result<std::vector<RatioCurve>> read_run_curves(const std::filesystem::path& folder) {
  // The cache is local, so every call reads the raw files again.
  MeasurementCache cache;
  // Raw files win whenever they yield curves; the CSV is only a fallback.
  if (auto curves = read_raw_measurements(folder, cache)) return std::move(*curves);

  const std::filesystem::path csv_path = folder / "processed" / "memory_curves.csv";
  // The last link is followed and the CSV may be up to 256 MiB.
  const auto text = read_regular_file(csv_path, raw_file_cap, true);
  // Text that is not valid UTF-8 is treated like a missing file and gets the same message.
  if (!text || !is_valid_utf8(*text)) {
    return fail("No measurements could be read from " + display_path(folder) +
                ": the raw counter files hold no complete bandwidth/latency pair, and there is no "
                "processed memory_curves.csv either.");
  }
  // From here on, failures are the CSV parser's own messages rather than the one above.
  return parse_curves_csv(*text, csv_path);
}

}  // namespace qorm
