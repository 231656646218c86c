// The run list: the run folders of the workspace in name order, filtered by the page's query,
// mode and status, one page of 24 at a time with each run's headline figures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "runner/run_kinds.hpp"
#include "runner/summary_cache.hpp"

namespace qorm {

inline constexpr std::uint64_t run_page_size = 24;

// One run of the list.
struct RunListEntry {
  std::string folder;  // root joined with the name, in display form
  std::string name;
  std::optional<RunMode> mode;
  std::optional<RunTier> tier;
  std::optional<std::string> local_stamp;
  std::optional<std::int64_t> recorded_at;
  bool complete = false;
  bool has_data = false;
  RunStatus status = RunStatus::legacy;
  bool curve_complete = false;
  Figures figures;
};

struct RunPage {
  std::vector<RunListEntry> runs;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> next_offset;
};

// The page's filters: the query already trimmed and lower-cased; "all" keeps everything.
struct RunListFilter {
  std::string query;
  std::string mode = "all";
  std::string status = "all";
};

// The query as the list compares it: trimmed of Unicode white space, fully lower-cased, the
// same in every locale.
std::string normalise_run_query(std::string_view query);

// The real folders directly in `root` named like runs (valid UTF-8, at least the prefix), except
// the one named `skip_name`; symbolic links and unreadable entries are left out. An unlistable
// root gives none.
std::vector<std::filesystem::path> list_run_folders(const std::filesystem::path& root,
                                                    const std::optional<std::string>& skip_name);

// (kind, key, name): 2 and the stamp for names with a stamp, 1 and the zero-padded seconds for
// names with Unix seconds, 0 and the name otherwise. The list is in descending order of it.
using RunListSortKey = std::tuple<unsigned, std::string, std::string>;
RunListSortKey run_list_sort_key(const std::filesystem::path& run_folder);

// The status the list shows: legacy without a record; a legacy record by its `completed`.
RunStatus listed_status(const std::optional<Manifest>& record);

RunListEntry run_list_entry(const std::filesystem::path& run_folder,
                            const std::filesystem::path& root);

// The page of runs from `offset`; may write summary caches (for the page's runs, and for every
// run that passes the query and mode when a status filter is set).
RunPage list_saved_runs(const std::filesystem::path& root,
                        const std::optional<std::string>& skip_name, const RunListFilter& filter,
                        std::uint64_t offset);

Json run_list_entry_json(const RunListEntry& entry);
Json run_page_json(const RunPage& page);

}  // namespace qorm
