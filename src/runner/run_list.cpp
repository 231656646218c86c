// The run list: the run folders of the workspace in name order, filtered by the page's query,
// mode and status, one page of 24 at a time with each run's headline figures.
#include "runner/run_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/display_text.hpp"
#include "live/text_rules.hpp"
#include "live/unicode_lower.hpp"
#include "runner/run_names.hpp"

namespace qorm {

namespace {

namespace fs = std::filesystem;

// DT_UNKNOWN, which some file systems report for every entry, falls back to fstatat on the
// listing's own descriptor without following links, so a link to a folder is still left out; a
// failed stat also leaves the entry out.
bool is_real_folder(DIR* listing, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;  // links, files and the rest
  struct stat info {};
  if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(info.st_mode);
}

// The record's mode wins over the mode in the name; with no record the name decides, and a name
// without a readable mode gives none.
std::optional<RunMode> listed_mode(const std::optional<Manifest>& record,
                                   const RunNameParts& parts) {
  return record ? std::optional<RunMode>(record->mode) : parts.mode;
}

// Any filter value other than these four lists nothing; "unknown" keeps only runs whose mode
// neither record nor name gives.
bool mode_passes(const std::string& filter, std::optional<RunMode> mode) {
  if (filter == "all") return true;
  if (filter == "quick") return mode == RunMode::quick;
  if (filter == "full") return mode == RunMode::full;
  if (filter == "unknown") return !mode.has_value();
  return false;
}

// "partial" covers running, cancelled, failed and interrupted. A legacy record with `completed`
// set never reaches here as legacy, since listed_status has already turned it into completed or
// interrupted.
bool status_passes(const std::string& filter, RunStatus status) {
  if (filter == "all") return true;
  if (filter == "legacy") return status == RunStatus::legacy;
  if (filter == "complete") return status == RunStatus::completed;
  if (filter == "partial") return status != RunStatus::completed && status != RunStatus::legacy;
  return false;
}

// A name that is not valid UTF-8 becomes empty, so the query and name parsing see nothing in it.
std::string folder_name(const fs::path& run_folder) {
  std::string name = run_folder.filename().native();
  return is_valid_utf8(name) ? name : std::string();
}

// Whether the run is listed; a status filter builds the run's entry, which is kept in `entry`.
bool list_runs_filter(const RunListFilter& filter, const fs::path& root, const fs::path& run_folder,
                      std::optional<RunListEntry>& entry) {
  const std::string name = folder_name(run_folder);
  // The query is expected already normalised by normalise_run_query; only the folder name is
  // lower-cased here.
  if (!filter.query.empty() && !contains(unicode_lower(name), filter.query)) return false;
  if (filter.mode != "all") {
    // The mode filter reads only the record, while a status filter below builds the whole entry,
    // which loads the run's summary.
    const auto mode = listed_mode(read_run_record(run_folder), parse_run_folder_name(name));
    if (!mode_passes(filter.mode, mode)) return false;
  }
  if (filter.status == "all") return true;
  // The entry is set before the test, so a run that fails the status filter has still had its
  // summary loaded; a kept entry is reused for the page.
  entry = run_list_entry(run_folder, root);
  return status_passes(filter.status, entry->status);
}

Json optional_figure(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

// Text is first made displayable, then trimmed, then lower-cased, so the query goes through the
// same display_text step as folder names.
std::string normalise_run_query(std::string_view query) {
  const std::string valid = display_text(query);
  return unicode_lower(trim_white_space(valid));
}

std::vector<fs::path> list_run_folders(const fs::path& root,
                                       const std::optional<std::string>& skip_name) {
  std::vector<fs::path> folders;
  DIR* listing = ::opendir(root.c_str());
  if (listing == nullptr) return folders;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    // The length test is a quick reject before the UTF-8 check, and the possible stat in
    // is_real_folder comes last.
    if (name.size() < run_folder_prefix.size() || !is_run_folder_name(name)) continue;
    if (skip_name && name == *skip_name) continue;
    if (!is_real_folder(listing, entry)) continue;
    folders.push_back(root / name);
  }
  ::closedir(listing);
  return folders;
}

// Kinds order the groups under the descending sort: stamped names first, then Unix-seconds names,
// then the rest. The fixed-width stamp sorts newest first as text. Seconds are padded to 20 digits
// so text order equals numeric order, e.g. 5 becomes "00000000000000000005" and sorts below 12 as
// "…0012". The name breaks ties.
RunListSortKey run_list_sort_key(const fs::path& run_folder) {
  const std::string name = display_text(run_folder.filename().native());
  const RunNameParts parts = parse_run_folder_name(name);
  if (parts.stamp) return {2, *parts.stamp, name};
  if (parts.seconds) {
    char padded[32];
    std::snprintf(padded, sizeof padded, "%020lld", static_cast<long long>(*parts.seconds));
    return {1, padded, name};
  }
  return {0, name, name};
}

// With no record, or a legacy record lacking `completed`, the run is legacy; a legacy record says
// completed when `completed` is true and interrupted when false.
RunStatus listed_status(const std::optional<Manifest>& record) {
  if (!record) return RunStatus::legacy;
  if (record->status != RunStatus::legacy) return record->status;
  if (!record->completed) return RunStatus::legacy;
  return *record->completed ? RunStatus::completed : RunStatus::interrupted;
}

RunListEntry run_list_entry(const fs::path& run_folder, const fs::path& root) {
  RunListEntry entry;
  entry.name = folder_name(run_folder);
  const RunNameParts parts = parse_run_folder_name(entry.name);
  RunSummary summary = load_run_summary(run_folder, root);
  const auto& record = summary.record;

  entry.folder = display_path(root / entry.name);
  entry.mode = listed_mode(record, parts);
  if (record) entry.tier = record->tier;
  entry.local_stamp = parts.stamp;
  // The time shown is the finish time when positive, else the start time, else the seconds from
  // the folder name, which stay none for stamped names.
  if (record && record->finished_at > 0) {
    entry.recorded_at = record->finished_at;
  } else if (record && record->started_at) {
    entry.recorded_at = record->started_at;
  } else {
    entry.recorded_at = parts.seconds;
  }
  entry.status = listed_status(record);
  entry.figures = summary.figures;
  entry.has_data = entry.figures.has_data;
  // A legacy run counts as complete whenever it has data, since it has no real end state to check.
  entry.complete =
      entry.status == RunStatus::completed || (entry.status == RunStatus::legacy && entry.has_data);
  const bool legacy_with_many_mixes = entry.status == RunStatus::legacy &&
                                      entry.figures.ratio_count && *entry.figures.ratio_count > 50;
  // The curve is complete for any run with data whose mode is not full, including an unknown mode;
  // a full run needs a completed status, or legacy status with more than 50 ratios.
  entry.curve_complete =
      entry.has_data && (entry.mode != RunMode::full || entry.status == RunStatus::completed ||
                         legacy_with_many_mixes);
  return entry;
}

RunPage list_saved_runs(const fs::path& root, const std::optional<std::string>& skip_name,
                        const RunListFilter& filter, std::uint64_t offset) {
  // Sorted by name alone, so sorting never opens a run.
  std::vector<std::pair<RunListSortKey, fs::path>> keyed;
  for (auto& folder : list_run_folders(root, skip_name)) {
    auto key = run_list_sort_key(folder);
    keyed.emplace_back(std::move(key), std::move(folder));
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::vector<std::pair<fs::path, std::optional<RunListEntry>>> kept;
  // Every folder is filtered, not just the page's, so `total` counts all matches; entries already
  // built by a status filter travel along.
  for (auto& [key, folder] : keyed) {
    std::optional<RunListEntry> entry;
    if (list_runs_filter(filter, root, folder, entry)) kept.emplace_back(std::move(folder), entry);
  }

  RunPage page;
  page.total = kept.size();
  // The addition saturates instead of wrapping: offset 48 gives limit 72, while an offset within
  // 24 of the maximum gives the maximum.
  const std::uint64_t limit = offset > std::numeric_limits<std::uint64_t>::max() - run_page_size
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + run_page_size;
  // An offset at or past the total gives an empty page and no next offset.
  const std::uint64_t end = std::min(page.total, limit);
  for (std::uint64_t i = offset; i < end; ++i) {
    auto& [folder, entry] = kept[i];
    page.runs.push_back(entry ? std::move(*entry) : run_list_entry(folder, root));
  }
  // With 30 matches, offset 0 gives limit 24 and next offset 24; offset 24 gives limit 48, which
  // is not below 30, so no next offset.
  if (limit < page.total) page.next_offset = limit;
  return page;
}

Json run_list_entry_json(const RunListEntry& entry) {
  Json json = Json::object();
  json["folder"] = entry.folder;
  json["name"] = entry.name;
  // Absent optional fields become JSON null rather than being left out, so every key is always
  // present.
  json["mode"] = entry.mode ? Json(run_mode_name(*entry.mode)) : Json(nullptr);
  json["tier"] = entry.tier ? Json(run_tier_name(*entry.tier)) : Json(nullptr);
  json["localStamp"] = entry.local_stamp ? Json(*entry.local_stamp) : Json(nullptr);
  json["recordedAt"] = entry.recorded_at ? Json(*entry.recorded_at) : Json(nullptr);
  json["complete"] = entry.complete;
  json["hasData"] = entry.has_data;
  json["status"] = run_status_name(entry.status);
  json["curveComplete"] = entry.curve_complete;
  json["peakBandwidthGbs"] = optional_figure(entry.figures.peak_bandwidth_gbs);
  json["unloadedLatencyNs"] = optional_figure(entry.figures.unloaded_latency_ns);
  json["qormScore"] = optional_figure(entry.figures.qorm_score);
  json["ratioCount"] = entry.figures.ratio_count ? Json(*entry.figures.ratio_count) : Json(nullptr);
  return json;
}

Json run_page_json(const RunPage& page) {
  Json json = Json::object();
  Json runs = Json::array();
  for (const RunListEntry& entry : page.runs) runs.push_back(run_list_entry_json(entry));
  json["runs"] = std::move(runs);
  json["total"] = page.total;
  json["nextOffset"] = page.next_offset ? Json(*page.next_offset) : Json(nullptr);
  return json;
}

}  // namespace qorm
