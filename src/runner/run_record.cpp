// The run record "qorm-gui-run.json" in each run folder: how a run started, ended and scored.
#include "runner/run_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "paths/atomic_write.hpp"
#include "runner/run_names.hpp"

namespace qorm {

namespace {

// An empty optional becomes null rather than a missing key, so every key of the record or figures
// is written on each save.
Json optional_number(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// The same null-for-empty rule for any type Json can hold; it serves the booleans, 64-bit times,
// texts and counts below.
template <typename T>
Json optional_value(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Accepts only integers that fit in int64. A value the parser stored as unsigned, such as 2^63,
// passes only up to INT64_MAX, so a later get<std::int64_t> cannot wrap. Floats such as 1.5 fail
// because they are not integer numbers.
bool is_signed_64(const Json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

// Unsigned values always fit. Signed ones fit only when non-negative, so -1 is rejected instead of
// being read as 2^64-1.
bool is_unsigned_64(const Json& value) {
  if (value.is_number_unsigned()) return true;
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

// One optional member: absent or null leave `out` empty; `read` says whether the value fits.
template <typename T, typename Read>
bool read_optional(const Json& object, const char* key, std::optional<T>& out, Read read) {
  const auto found = object.find(key);
  // Absent and null both succeed and leave `out` as it was, which is empty for a fresh record.
  if (found == object.end() || found->is_null()) return true;
  return read(*found, out);
}

// Any JSON number, integer included, is widened to double, so "qormScore": 3 reads as 3.0.
bool read_float(const Json& value, std::optional<double>& out) {
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

// Counts must be non-negative integers; 2.5 or -1 makes the whole figures or record read fail.
bool read_count(const Json& value, std::optional<std::uint64_t>& out) {
  if (!is_unsigned_64(value)) return false;
  out = value.get<std::uint64_t>();
  return true;
}

bool read_text(const Json& value, std::optional<std::string>& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr size_t record_size_cap = size_t{1} << 20;

// Reads the whole file in 8 KiB chunks. It returns none when the open or a read fails, or once the
// text grows past the 1 MiB cap. A file of exactly 1048576 bytes still passes, because only size >
// cap stops the loop.
std::optional<std::string> read_record_file(const std::filesystem::path& path) {
  // Non-blocking so that a pipe named like a record cannot hold up the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  bool ok = true;
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read cut short by a signal is retried instead of being treated as an error.
    if (count < 0 && errno == EINTR) continue;
    // Zero bytes means end of file and success. A negative count is a failure, including EAGAIN
    // from an empty non-blocking pipe.
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(count));
    if (text.size() > record_size_cap) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

}  // namespace

// Writes every member, empty ones as null, in the shape that figures_from_json reads back.
Json figures_to_json(const Figures& figures) {
  Json json = Json::object();
  json["hasData"] = figures.has_data;
  json["peakBandwidthGbs"] = optional_number(figures.peak_bandwidth_gbs);
  json["unloadedLatencyNs"] = optional_number(figures.unloaded_latency_ns);
  json["qormScore"] = optional_number(figures.qorm_score);
  json["ratioCount"] = optional_value(figures.ratio_count);
  return json;
}

std::optional<Figures> figures_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Figures figures;
  const auto has_data = value.find("hasData");
  // hasData is the one required key, and it must be a real boolean; 0 or "true" is rejected.
  if (has_data == value.end() || !has_data->is_boolean()) return std::nullopt;
  figures.has_data = has_data->get<bool>();
  // The || chain stops at the first member of the wrong type, and any such member makes the whole
  // figures object none. Keys not named here are never looked up.
  if (!read_optional(value, "peakBandwidthGbs", figures.peak_bandwidth_gbs, read_float) ||
      !read_optional(value, "unloadedLatencyNs", figures.unloaded_latency_ns, read_float) ||
      !read_optional(value, "qormScore", figures.qorm_score, read_float) ||
      !read_optional(value, "ratioCount", figures.ratio_count, read_count)) {
    return std::nullopt;
  }
  return figures;
}

Json run_record_to_json(const Manifest& record) {
  Json json = Json::object();
  json["mode"] = run_mode_name(record.mode);
  // The tier goes out by its name, or as null when the run has none.
  json["tier"] = record.tier ? Json(run_tier_name(*record.tier)) : Json(nullptr);
  json["completed"] = optional_value(record.completed);
  json["finishedAt"] = record.finished_at;
  json["guiVersion"] = record.gui_version;
  json["status"] = run_status_name(record.status);
  json["startedAt"] = optional_value(record.started_at);
  json["livePlot"] = record.live_plot;
  json["benchmarkBinary"] = optional_value(record.benchmark_binary);
  json["platform"] = optional_value(record.platform);
  json["checkoutRevision"] = optional_value(record.checkout_revision);
  json["figures"] = record.figures ? figures_to_json(*record.figures) : Json(nullptr);
  json["dataStamp"] = optional_value(record.data_stamp);
  return json;
}

std::string run_record_text(const Manifest& record) {
  return json_pretty(run_record_to_json(record));
}

// Keys are read one by one, each with its own type check. A duplicate key, a non-object text or a
// bad required key yields none before anything else is read.
std::optional<Manifest> parse_run_record(std::string_view text) {
  const auto parsed = parse_json_unique_keys(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  Manifest record;

  const auto mode = json.find("mode");
  if (mode == json.end() || !mode->is_string()) return std::nullopt;
  const auto mode_value = run_mode_from_name(mode->get_ref<const std::string&>());
  if (!mode_value) return std::nullopt;
  record.mode = *mode_value;

  // finishedAt is required even for a running record; the start writes 0 there.
  const auto finished = json.find("finishedAt");
  if (finished == json.end() || !is_signed_64(*finished)) return std::nullopt;
  record.finished_at = finished->get<std::int64_t>();

  const auto version = json.find("guiVersion");
  if (version == json.end() || !version->is_string()) return std::nullopt;
  record.gui_version = version->get<std::string>();

  // A record without a status key is read as legacy. A status of the wrong type or with an unknown
  // name rejects the whole record.
  const auto status = json.find("status");
  if (status == json.end()) {
    record.status = RunStatus::legacy;
  } else {
    if (!status->is_string()) return std::nullopt;
    const auto status_value = run_status_from_name(status->get_ref<const std::string&>());
    if (!status_value) return std::nullopt;
    record.status = *status_value;
  }

  // An absent livePlot keeps the default false; a present one must be a boolean.
  const auto live_plot = json.find("livePlot");
  if (live_plot != json.end()) {
    if (!live_plot->is_boolean()) return std::nullopt;
    record.live_plot = live_plot->get<bool>();
  }

  // All optional keys go through read_optional in one && chain. The first that does not fit makes
  // the record none, so one bad optional key hides the whole record from read_run_record and
  // mark_interrupted_runs.
  const bool optionals_fit =
      read_optional(json, "tier", record.tier,
                    [](const Json& value, std::optional<RunTier>& out) {
                      if (!value.is_string()) return false;
                      // An unknown tier name leaves `out` empty and returns false, so it rejects
                      // the record instead of reading as "no tier".
                      out = run_tier_from_name(value.get_ref<const std::string&>());
                      return out.has_value();
                    }) &&
      read_optional(json, "completed", record.completed,
                    [](const Json& value, std::optional<bool>& out) {
                      if (!value.is_boolean()) return false;
                      out = value.get<bool>();
                      return true;
                    }) &&
      read_optional(json, "startedAt", record.started_at,
                    [](const Json& value, std::optional<std::int64_t>& out) {
                      if (!is_signed_64(value)) return false;
                      out = value.get<std::int64_t>();
                      return true;
                    }) &&
      read_optional(json, "benchmarkBinary", record.benchmark_binary, read_text) &&
      read_optional(json, "platform", record.platform, read_text) &&
      read_optional(json, "checkoutRevision", record.checkout_revision, read_text) &&
      read_optional(json, "figures", record.figures,
                    [](const Json& value, std::optional<Figures>& out) {
                      // A nested figures object must itself pass figures_from_json; null or absent
                      // leaves figures empty.
                      out = figures_from_json(value);
                      return out.has_value();
                    }) &&
      read_optional(json, "dataStamp", record.data_stamp, read_count);
  if (!optionals_fit) return std::nullopt;
  return record;
}

std::optional<Manifest> read_run_record(const std::filesystem::path& folder) {
  // A missing, unreadable, oversized or malformed file all come back as the same none.
  const auto text = read_record_file(folder / run_record_file_name);
  if (!text) return std::nullopt;
  return parse_run_record(*text);
}

Status write_run_record(const std::filesystem::path& folder, const Manifest& record) {
  return write_file_atomically(folder / run_record_file_name, run_record_text(record));
}

// True only for a record that parses, not merely for an existing file.
bool has_run_record(const std::filesystem::path& folder) {
  return read_run_record(folder).has_value();
}

void mark_interrupted_runs(const std::filesystem::path& root) {
  std::error_code error;
  // If the root cannot be opened or iteration fails, the sweep ends quietly and changes no more
  // folders.
  std::filesystem::directory_iterator entries(root, error);
  if (error) return;
  for (const auto end = std::filesystem::directory_iterator(); entries != end;
       entries.increment(error)) {
    if (error) return;
    std::error_code entry_error;
    // symlink_status does not follow links, so a symlink to a directory is skipped.
    const auto status = entries->symlink_status(entry_error);
    if (entry_error || !std::filesystem::is_directory(status)) continue;
    if (!is_run_folder_name(entries->path().filename().native())) continue;
    auto record = read_run_record(entries->path());
    // Only "running" records change. A failed write leaves the record "running" for the next
    // sweep, and rerunning the sweep is harmless.
    if (!record || record->status != RunStatus::running) continue;
    record->status = RunStatus::interrupted;
    (void)write_run_record(entries->path(), *record);
  }
}

}  // namespace qorm
