// Pairs the raw latency and bandwidth files of a measurement folder into curves, re-reading only
// the pairs that changed since the previous call.
#include "live/raw_measurements.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "live/bounded_read.hpp"
#include "live/counter_bandwidth.hpp"
#include "live/latency_parser.hpp"
#include "live/plotter_settings.hpp"
#include "live/text_rules.hpp"

namespace qorm {

namespace {

// A signed 64-bit decimal integer: an optional sign, then digits only, within range.
std::optional<std::int64_t> parse_file_name_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit = negative
                                  ? std::uint64_t{1} << 63
                                  : static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max());
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return static_cast<std::int64_t>(~value + 1);  // two's complement, -2^63 included
  return static_cast<std::int64_t>(value);
}

// Closes a directory stream when the call ends.
class Directory {
 public:
  explicit Directory(DIR* stream) : stream_(stream) {}
  ~Directory() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_folder(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::optional<FileTime> modification_time(const struct stat& info) {
  if (info.st_mtim.tv_nsec < 0 || info.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                  static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Sum in list order divided by the count.
double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

// Folders compared component by component: repeated or trailing separators and "." components
// after the first make no difference, so the live-curve thread may spell its folder either way.
std::vector<std::filesystem::path> folder_components(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> components;
  for (const auto& component : folder) {
    if (component.empty() || (component == "." && !components.empty())) continue;
    components.push_back(component);
  }
  return components;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b || folder_components(a) == folder_components(b);
}

}  // namespace

std::optional<LatencyFileName> parse_latency_file_name(std::string_view name) {
  constexpr std::string_view prefix = "lat_";
  constexpr std::string_view suffix = ".txt";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix) || !is_valid_utf8(name)) {
    return std::nullopt;
  }
  const std::string_view middle =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const auto split = middle.find('_');
  if (split == std::string_view::npos) return std::nullopt;
  const auto ratio = parse_file_name_integer(middle.substr(0, split));
  const auto pause = parse_file_name_integer(middle.substr(split + 1));
  if (!ratio || !pause) return std::nullopt;
  return LatencyFileName{PointKey{*ratio, *pause}, middle};
}

std::vector<RatioCurve> curves_from_points(const std::map<PointKey, CurvePoint>& points) {
  std::vector<RatioCurve> curves;
  for (const auto& [key, point] : points) {
    if (curves.empty() || curves.back().ratio != key.ratio)
      curves.push_back(RatioCurve{key.ratio, {}});
    curves.back().points.push_back(point);
  }
  // The map runs by ascending pause within a ratio; curves run from the largest pause down.
  for (RatioCurve& curve : curves) std::reverse(curve.points.begin(), curve.points.end());
  return curves;
}

std::optional<std::vector<RatioCurve>> read_raw_measurements(const std::filesystem::path& folder,
                                                             MeasurementCache& cache) {
  if (!cache.folder || !same_folder(*cache.folder, folder)) {
    cache.folder = folder;
    cache.stamps.clear();
    cache.measured_points.clear();
  }

  const std::filesystem::path lat_folder = folder / "lat";
  const std::filesystem::path bw_folder = folder / "bw";
  const int lat_fd = open_folder(lat_folder);
  if (lat_fd < 0) return std::nullopt;
  const Directory listing(::fdopendir(lat_fd));
  if (listing.get() == nullptr) {
    ::close(lat_fd);
    return std::nullopt;
  }
  // Without a "bw" folder no pair can be stamped, so every entry is skipped below.
  const Descriptor bw_fd(open_folder(bw_folder));

  // Settings are read only when a pair has to be parsed, so an unchanged poll opens no file.
  std::optional<PlotterSettings> settings;
  std::string bw_name;
  bool changed = false;

  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    const auto name = parse_latency_file_name(entry->d_name);
    if (!name) continue;

    bw_name.assign("bw_").append(name->middle).append(".txt");
    struct stat bw_info;
    struct stat lat_info;
    if (bw_fd.get() < 0 || ::fstatat(bw_fd.get(), bw_name.c_str(), &bw_info, 0) != 0) continue;
    if (::fstatat(::dirfd(listing.get()), entry->d_name, &lat_info, 0) != 0) continue;
    const PairStamps stamps{static_cast<std::uint64_t>(bw_info.st_size),
                            static_cast<std::uint64_t>(lat_info.st_size),
                            modification_time(bw_info), modification_time(lat_info)};
    const auto known = cache.stamps.find(name->key);
    if (known != cache.stamps.end() && known->second == stamps) continue;

    if (!settings) settings = read_plotter_settings(folder);
    const std::vector<double> bandwidths = parse_counter_bandwidth(bw_folder / bw_name, *settings);
    if (bandwidths.empty()) continue;
    const auto text = read_regular_file_bytes(lat_folder / entry->d_name, raw_file_cap, true);
    if (!text || !is_valid_utf8(text->view())) continue;
    const std::vector<double> latencies = parse_latency_text(text->view(), *settings);
    if (latencies.empty()) continue;

    const CurvePoint point{mean(bandwidths), mean(latencies)};
    // A sum that overflows gives an infinite mean, which is no point to draw or score.
    if (!std::isfinite(point.bandwidth_gbs) || !std::isfinite(point.latency_ns)) continue;

    cache.stamps.insert_or_assign(name->key, stamps);
    const auto [stored, added] = cache.measured_points.try_emplace(name->key, point);
    if (!added) {
      if (stored->second.bandwidth_gbs != point.bandwidth_gbs ||
          stored->second.latency_ns != point.latency_ns) {
        changed = true;
      }
      stored->second = point;
    } else {
      changed = true;
    }
  }

  if (!changed) return std::nullopt;
  return curves_from_points(cache.measured_points);
}

}  // namespace qorm
