// Fuzzes the run record reader: a record it reads is written back in the fixed form, and that text
// reads again as the same record and writes as the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "run_figures_equal.hpp"
#include "runner/run_record.hpp"

namespace {

bool same_record(const qorm::Manifest& a, const qorm::Manifest& b) {
  const bool same_figures = a.figures.has_value() == b.figures.has_value() &&
                            (!a.figures || qorm::fuzz::same_figures(*a.figures, *b.figures));
  return a.mode == b.mode && a.tier == b.tier && a.completed == b.completed &&
         a.finished_at == b.finished_at && a.gui_version == b.gui_version && a.status == b.status &&
         a.started_at == b.started_at && a.live_plot == b.live_plot &&
         a.benchmark_binary == b.benchmark_binary && a.platform == b.platform &&
         a.checkout_revision == b.checkout_revision && same_figures && a.data_stamp == b.data_stamp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = qorm::parse_run_record(text);
  if (!record) return 0;
  const std::string written = qorm::run_record_text(*record);
  FUZZ_CHECK(written.starts_with("{\n  \"mode\": ") && written.ends_with("\n}"));
  const auto again = qorm::parse_run_record(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(same_record(*record, *again));
  FUZZ_CHECK(qorm::run_record_text(*again) == written);
  return 0;
}
