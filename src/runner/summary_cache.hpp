// The summary cache ".qorm-gui-summary.json" of a run folder: its figures with the data stamp
// they were computed for, so that the run list does not read every raw file on each listing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runner/run_record.hpp"

namespace qorm {

inline constexpr std::string_view summary_cache_file_name = ".qorm-gui-summary.json";

// The cache file's content: [stamp or null, figures], compact, no line feed at the end.
struct RunSummaryCache {
  std::optional<std::uint64_t> stamp;
  Figures figures;
};

std::string summary_cache_text(const RunSummaryCache& cache);

// The cache in a file's text; none unless it is exactly a two-element array of a stamp (an
// unsigned 64-bit integer or null) and a readable `Figures` object, with only white space around.
std::optional<RunSummaryCache> parse_summary_cache(std::string_view text);

// What the run list knows of a run folder: its record and its figures.
struct RunSummary {
  std::optional<Manifest> record;
  Figures figures;
};

// The record and the figures of `run_folder`: the record's figures while its data stamp matches
// the folder, else the cache's while its stamp matches, else a fresh metrics summary, which is
// then stored in the cache (a failed write is ignored).
RunSummary load_run_summary(const std::filesystem::path& run_folder,
                            const std::filesystem::path& root);

}  // namespace qorm
