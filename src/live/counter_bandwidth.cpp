// Bandwidth in GB/s from the memory-traffic counter output of the benchmark's bandwidth files.
#include "live/counter_bandwidth.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "live/bounded_read.hpp"
#include "live/decimal_number.hpp"
#include "live/latency_parser.hpp"
#include "live/text_rules.hpp"

namespace qorm {

namespace {

enum class Direction { Read, Write };

struct EventKind {
  CounterFamily family;
  Direction direction;
  bool names_total = false;  // the line holds "total" (a throughput line's total slot)
};

// A line lower-cased, with the set of byte pairs it holds (hashed into 256 bits). A name whose
// first or last pair is missing from the set cannot occur in the line, so most tests of the
// table in classify end without a search.
class LowerLine {
 public:
  void assign(std::string_view line) {
    ascii_lower_into(line, lower_);
    pairs_[0] = pairs_[1] = pairs_[2] = pairs_[3] = 0;
    for (size_t i = 1; i < lower_.size(); ++i) add(pair_slot(lower_[i - 1], lower_[i]));
  }

  std::string_view text() const { return lower_; }

  bool has(std::string_view part) const {
    const size_t n = part.size();
    if (n >= 2 &&
        !(holds(pair_slot(part[0], part[1])) && holds(pair_slot(part[n - 2], part[n - 1])))) {
      return false;
    }
    return contains(lower_, part);
  }

 private:
  static unsigned pair_slot(char first, char second) {
    return (static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(second)) & 255u;
  }
  void add(unsigned slot) { pairs_[slot >> 6] |= std::uint64_t{1} << (slot & 63); }
  bool holds(unsigned slot) const { return (pairs_[slot >> 6] >> (slot & 63)) & 1; }

  std::string lower_;
  std::uint64_t pairs_[4] = {0, 0, 0, 0};
};

// Every event name in the table of classify holds a "_", so a line without one names no event:
// most lines of a file (headers, blank lines, the time line) are settled by one byte search and
// need no lower-casing.
bool may_name_event(std::string_view line) {
  return line.find('_') != std::string_view::npos;
}

// The family and direction of a counter line, from its lower-cased text; none for a line that
// names no known event. The order of the tests matters (see the comments).
std::optional<EventKind> classify(const LowerLine& lower) {
  if (!may_name_event(lower.text())) return std::nullopt;
  const auto has = [&](std::string_view part) { return lower.has(part); };
  // The word tests are made only where a row needs them.
  const auto read_word = [&] { return has("rd") || has("read"); };
  const auto write_word = [&] { return has("wr") || has("write"); };
  using F = CounterFamily;
  constexpr Direction read = Direction::Read;
  constexpr Direction write = Direction::Write;

  if (has("pcm_cxl_read_mbps")) return EventKind{F::CxlThroughput, read};
  if (has("pcm_cxl_write_mbps") || has("pcm_cxl_total_mbps")) {
    return EventKind{F::CxlThroughput, write};
  }
  if (has("dram_channel_data_controller")) return EventKind{F::DramChannelData, read};
  // Remote traffic is a link-flit count even where it also names DRAM.
  if (has("rxl_flits") && has("all_data")) return EventKind{F::LinkFlits, read};
  if (has("data_from_remote_dram")) return EventKind{F::LinkFlits, read};
  if (has("amd_df") && has("remote")) return EventKind{F::LinkFlits, read};
  if (has("txl_flits") && has("all_data")) return EventKind{F::LinkFlits, write};
  if (has("cmem_rd") || has("remote_socket_rd_data")) return EventKind{F::CoherentMemory, read};
  if (has("cmem_wr") || has("remote_socket_wr_total_bytes")) {
    return EventKind{F::CoherentMemory, write};
  }
  if (has("dram_byte_rd")) return EventKind{F::DramBytes, read};
  if (has("dram_byte_wr")) return EventKind{F::DramBytes, write};
  // A line naming both a read and a write word counts as a read line.
  if (has("a64fx_read_effective") || has("amc.dcs_rd") || (has("bus_access") && read_word()) ||
      (has("imc") && has("data_reads")) || (has("cas_count") && read_word()) ||
      (has("amd_umc") && read_word()) || (has("uprof_umc") && read_word()) ||
      has("data_from_local_dram")) {
    return EventKind{F::LineCount, read};
  }
  if (has("a64fx_write_effective") || has("amc.dcs_wr") || (has("bus_access") && write_word()) ||
      (has("imc") && has("data_writes")) || (has("cas_count") && write_word()) ||
      (has("amd_umc") && write_word()) || (has("uprof_umc") && write_word())) {
    return EventKind{F::LineCount, write};
  }
  return std::nullopt;
}

// The kind of the line in `lower`, with whether it names the total slot.
std::optional<EventKind> classify_line(const LowerLine& lower) {
  std::optional<EventKind> kind = classify(lower);
  if (kind) kind->names_total = lower.has("total");
  return kind;
}

// Counter output repeats the same event lines in every interval, with only the count changed.
// Every name tested above begins with a letter, so no match can begin in the leading white space,
// digits, commas and points of a line: the text after them alone decides the kind, and the kinds
// of the last few such texts are kept instead of testing the table again.
class RecentKinds {
 public:
  std::optional<EventKind> classify(std::string_view line, LowerLine& lower) {
    size_t start = 0;
    while (start < line.size() && is_count_byte(line[start])) ++start;
    const std::string_view name = line.substr(start);
    for (const Entry& entry : entries_) {
      if (entry.name == name) return entry.kind;
    }
    lower.assign(line);
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    entry.name.assign(name);
    entry.kind = classify_line(lower);
    return entry.kind;
  }

 private:
  static bool is_count_byte(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '0' && c <= '9') || c == ',' || c == '.';
  }

  struct Entry {
    std::string name;
    std::optional<EventKind> kind;
  };
  std::array<Entry, 8> entries_;
  size_t next_ = 0;
};

// The count of an event line: the third token of per-socket output ("S0 ..."), else the first,
// with thousands separators removed.
std::optional<double> event_value(std::string_view line) {
  WhiteSpaceTokens tokens(line);
  std::string_view token;
  if (!tokens.next(token)) return std::nullopt;
  if (token == "S0" && !(tokens.next(token) && tokens.next(token))) return std::nullopt;
  return parse_decimal_without_commas(token);
}

// The values gathered since the last closed block.
struct Block {
  CounterFamily family = CounterFamily::LineCount;
  double read = 0, write = 0, dram = 0, cxl_read = 0, cxl_write = 0, cxl_total = 0;
  bool read_seen = false, write_seen = false, dram_seen = false;
  bool cxl_read_seen = false, cxl_write_seen = false, cxl_total_seen = false;

  void record(const EventKind& kind, double value) {
    family = kind.family;
    if (kind.family == CounterFamily::DramChannelData) {
      dram = value;
      dram_seen = true;
    } else if (kind.family == CounterFamily::CxlThroughput) {
      if (kind.names_total) {
        cxl_total = value;
        cxl_total_seen = true;
      } else if (kind.direction == Direction::Read) {
        cxl_read = value;
        cxl_read_seen = true;
      } else {
        cxl_write = value;
        cxl_write_seen = true;
      }
    } else if (kind.direction == Direction::Read) {
      read = value;
      read_seen = true;
    } else {
      write = value;
      write_seen = true;
    }
  }

  // The block's bandwidth in GB/s when its family's values are all there.
  std::optional<double> bandwidth(double seconds, double line, double upi) const {
    const bool both = read_seen && write_seen;
    switch (family) {
      case CounterFamily::DramChannelData:
        if (!dram_seen) return std::nullopt;
        return dram * line / seconds / 1e9;
      case CounterFamily::CxlThroughput:  // already MB/s: the time is not needed
        if (cxl_total_seen) return cxl_total / 1000;
        if (cxl_read_seen && cxl_write_seen) return (cxl_read + cxl_write) / 1000;
        return std::nullopt;
      case CounterFamily::LinkFlits:
        if (!both) return std::nullopt;
        return (read + write) / upi * line / seconds / 1e9;
      case CounterFamily::CoherentMemory:
        if (!both) return std::nullopt;
        return (read * 32 + write) / seconds / 1e9;
      case CounterFamily::DramBytes:
        if (!both) return std::nullopt;
        return (read + write) / seconds / 1e9;
      case CounterFamily::LineCount:
        if (!both) return std::nullopt;
        return (read + write) * line / seconds / 1e9;
    }
    return std::nullopt;
  }

  // The values stay, but each is used again only after a new line sets it.
  void clear_seen() {
    read_seen = write_seen = dram_seen = false;
    cxl_read_seen = cxl_write_seen = cxl_total_seen = false;
  }
};

}  // namespace

std::vector<double> parse_counter_bandwidth_text(std::string_view text,
                                                 const PlotterSettings& settings) {
  std::vector<double> bandwidths;
  if (!is_valid_utf8(text)) return bandwidths;
  const double line_bytes = setting_number(settings, "CACHE_LINE_SIZE").value_or(64.0);
  const double flits_per_line = setting_number(settings, "UPI_SCALING_FACTOR").value_or(9.0);

  Block block;
  Lines lines(text);
  std::string_view line;
  LowerLine lower;
  RecentKinds kinds;
  while (lines.next(line)) {
    if (contains(line, "S1")) continue;  // the second socket's copy of each counter
    std::optional<EventKind> kind;
    if (may_name_event(line)) kind = kinds.classify(line, lower);
    if (kind) {
      if (const std::optional<double> value = event_value(line)) {
        block.record(*kind, *value);
      }
      continue;
    }
    if (!contains(line, "seconds time elapsed")) continue;
    const std::optional<double> seconds = parse_counter_value(line);
    if (!seconds || !(*seconds > 0)) continue;
    const std::optional<double> bandwidth = block.bandwidth(*seconds, line_bytes, flits_per_line);
    if (bandwidth && std::isfinite(*bandwidth) && *bandwidth > 0) {
      bandwidths.push_back(*bandwidth);
    }
    block.clear_seen();
  }
  return bandwidths;
}

std::vector<double> parse_counter_bandwidth(const std::filesystem::path& path,
                                            const PlotterSettings& settings) {
  const std::optional<FileBytes> text =
      read_regular_file_bytes(path, raw_file_cap, /*follow_last_link=*/true);
  if (!text) return {};
  return parse_counter_bandwidth_text(text->view(), settings);
}

}  // namespace qorm
