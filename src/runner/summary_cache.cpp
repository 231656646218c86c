// The summary cache ".qorm-gui-summary.json" of a run folder: its figures with the data stamp
// they were computed for, so that the run list does not read every raw file on each listing.
#include "runner/summary_cache.hpp"

#include "common/json.hpp"
#include "live/bounded_read.hpp"
#include "paths/atomic_write.hpp"
#include "runner/data_stamp.hpp"
#include "runner/run_figures.hpp"

namespace qorm {

namespace {

// A cache is well under a kilobyte; a larger file is not one of ours.
constexpr size_t summary_cache_cap = size_t{64} << 10;

}  // namespace

std::string summary_cache_text(const RunSummaryCache& cache) {
  Json array = Json::array();
  array.push_back(cache.stamp ? Json(*cache.stamp) : Json(nullptr));
  array.push_back(figures_to_json(cache.figures));
  return json_compact(array);
}

std::optional<RunSummaryCache> parse_summary_cache(std::string_view text) {
  const auto parsed = parse_json_unique_keys(text);
  if (!parsed || !parsed->is_array() || parsed->size() != 2) return std::nullopt;
  const Json& stamp = (*parsed)[0];
  RunSummaryCache cache;
  if (stamp.is_number_unsigned()) {
    cache.stamp = stamp.get<std::uint64_t>();
  } else if (!stamp.is_null()) {
    return std::nullopt;
  }
  auto figures = figures_from_json((*parsed)[1]);
  if (!figures) return std::nullopt;
  cache.figures = *figures;
  return cache;
}

RunSummary load_run_summary(const std::filesystem::path& run_folder,
                            const std::filesystem::path& root) {
  RunSummary summary;
  summary.record = read_run_record(run_folder);
  const auto stamp = compute_data_stamp(run_folder);

  if (summary.record && stamp && summary.record->data_stamp == stamp && summary.record->figures) {
    summary.figures = *summary.record->figures;
    return summary;
  }

  const auto cache_path = run_folder / summary_cache_file_name;
  if (const auto text = read_regular_file(cache_path, summary_cache_cap, false)) {
    const auto cache = parse_summary_cache(*text);
    if (cache && stamp && cache->stamp == stamp) {
      summary.figures = cache->figures;
      return summary;
    }
  }

  summary.figures = figures_from_summary(summarise_run_metrics(run_folder, root));
  (void)write_file_atomically(cache_path,
                              summary_cache_text(RunSummaryCache{stamp, summary.figures}));
  return summary;
}

}  // namespace qorm
