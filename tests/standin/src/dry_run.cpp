// The dry run: a system report in the sections and "Key: value" lines the front-end reads, in
// the frame and colour style and with the counter outcome the knobs choose.
#include <cstdio>
#include <string>
#include <vector>

#include "standin.hpp"

namespace standin {

namespace {

struct Style {
  std::string frame;  // "double", "single" or "none"
  bool colour = true;
};

// Wraps the text in an ANSI SGR sequence and a reset; with colour off the text is returned
// unchanged.
std::string paint(const Style& style, const char* code, const std::string& text) {
  if (!style.colour) return text;
  return std::string("\x1b[") + code + "m" + text + "\x1b[0m";
}

// One report line: a "Key: value" fact, a blank line, a heading or free text.
struct Line {
  enum Kind { text, heading, blank } kind;
  std::string content;
};

// The counter discovery section and what the benchmark adds on standard error, by outcome.
struct CounterOutcome {
  std::vector<Line> lines;
  std::string stderr_text;
};

// The two-space indent is what the "double" frame strips with substr(2).
Line fact(const std::string& key, const std::string& value) {
  return {Line::text, "  " + key + ": " + value};
}

// Any counters value matching none of the named outcomes falls through to the IOReport branch at
// the end.
CounterOutcome counter_outcome(const Knobs& knobs, const Style& style) {
  const auto access = [&](const std::string& value, const char* colour) {
    return Line{Line::text, "  Performance counter access: " + paint(style, colour, value)};
  };
  const std::vector<Line> perf_events = {fact("Bandwidth Measurement Tool", "perf"),
                                         fact("Read Events", "uncore_imc/cas_count_read/"),
                                         fact("Write Events", "uncore_imc/cas_count_write/")};
  CounterOutcome outcome;
  std::vector<Line>& lines = outcome.lines;
  const std::string& kind = knobs.dry_run_counters;
  if (kind == "ok") {
    lines = perf_events;
    // SGR 32 is green, 31 (below) red, and 33 yellow.
    lines.push_back(access("OK", "32"));
  } else if (kind == "denied") {
    // The paranoid setting: the first arrow names the level, the second says what failed.
    lines = perf_events;
    lines.push_back(access("Denied", "31"));
    lines.push_back({Line::text, "  → perf_event_paranoid level 2 blocks system-wide events"});
    lines.push_back({Line::text, "  Opening the memory controller counters → failed"});
    lines.push_back({Line::text, "      perf_event_open refused the uncore events (permission"});
    lines.push_back({Line::text, "        denied for an unprivileged process)"});
    outcome.stderr_text = "perf: uncore_imc/cas_count_read/: permission denied\n";
  } else if (kind == "missing") {
    // With no perf binary the tool reads "none" and the Read/Write event lines are left out.
    lines = {fact("Bandwidth Measurement Tool", "none"), access("Not available", "31"),
             fact("Reason", "perf binary not found in PATH")};
  } else if (kind == "no_cas") {
    lines = {fact("Bandwidth Measurement Tool", "perf"), access("Not available", "31"),
             fact("Reason", "perf list did not report CAS counters for this machine")};
  } else if (kind == "arch_missing") {
    lines = {fact("Bandwidth Measurement Tool", "perf"),
             access("Not available", "31"),
             {Line::text,
              "  ! Stand-in Processor IMC counters not found: uncore_imc_0 to "
              "uncore_imc_7 are missing from /sys/bus/event_source/devices"}};
  } else if (kind == "no_measurer") {
    lines = {fact("Bandwidth Measurement Tool", "none"), access("Not available", "31"),
             fact("Reason", "no bandwidth measurer could open the memory controller")};
    outcome.stderr_text = "warning: no bandwidth measurer is usable on this machine\n";
  } else if (kind == "unexplained") {
    // The perf facts are present and access fails, but no reason line is given.
    lines = perf_events;
    lines.push_back(access("Not available", "31"));
  } else {  // "ioreport": Apple silicon measures through IOReport and has no perf access line
    lines = {fact("Measurer", "IOReport"), fact("Bandwidth Measurement Tool", "IOReport"),
             fact("Read Events", "DCS RD"), fact("Write Events", "DCS WR"),
             access("unavailable (IOReport)", "33")};
  }
  return outcome;
}

std::vector<Line> report_lines(const Knobs& knobs, const Style& style,
                               const CounterOutcome& counters) {
  // The facts before the first blank line form the general section, which the "double" frame draws
  // inside its bars.
  std::vector<Line> lines = {
      {Line::text, "  OS: Linux 6.1.0-18-amd64 (Debian GNU/Linux 12)"},
      {Line::text, "  CPU: " + knobs.dry_run_cpu},
      {Line::text, "  Architecture: " + knobs.dry_run_arch},
      {Line::text, "  Cores: 16"},
      {Line::text, "  Sockets: 1"},
      {Line::text, "  L3 cache: 32 MiB"},
      {Line::blank, ""},
      {Line::heading, "Memory Configuration"},
      fact("Type", "DDR5"),
      fact("Total Size", "64 GB"),
  };
  // An empty channels knob drops the Channels line altogether.
  if (!knobs.dry_run_channels.empty()) lines.push_back(fact("Channels", knobs.dry_run_channels));
  for (Line line : {fact("Speed", "4800 MT/s"), fact("HBM detected", "no"), Line{Line::blank, ""},
                    Line{Line::heading, "TrafficGen Configuration"}, fact("Cores", "15"),
                    fact("Memory Binding", "local (node 0)"), fact("Buffer per core", "1 GiB"),
                    Line{Line::blank, ""},
                    Line{Line::heading, paint(style, "1", "=== Counter Discovery Results ===")}}) {
    lines.push_back(line);
  }
  lines.insert(lines.end(), counters.lines.begin(), counters.lines.end());
  lines.push_back({Line::blank, ""});
  lines.push_back({Line::heading, paint(style, "1", "=== Latency ===")});
  lines.push_back(fact("Latency measurement", "ptr_chase pointer chasing"));
  if (knobs.dry_run_tlb == "failed") {
    lines.push_back({Line::text, "! TLB measurement failed: no huge pages are available"});
  } else {
    lines.push_back(fact("TLB miss latency", "7.5 ns"));
  }
  return lines;
}

// The length a terminal would show: escape sequences and UTF-8 continuation bytes left out.
size_t shown_width(const std::string& text) {
  // Skips each escape sequence through its closing 'm' and counts only bytes that are not UTF-8
  // continuation bytes (10xxxxxx); e.g. "→" takes three bytes but counts 1, and a bold "===
  // Latency ===" counts 15.
  size_t width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      continue;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

std::string framed_report(const Knobs& knobs, const Style& style, const CounterOutcome& counters) {
  const std::vector<Line> lines = report_lines(knobs, style, counters);
  const std::string title = "Qorm dry run: nothing will be measured";
  std::string text;
  // Every row of the box comes to 74 columns: a 38-character title leaves 72 − 38 − 3 = 31 dashes
  // on the top edge, and facts are padded to 72 − 1 − width blanks. A row too wide for the box
  // still gets one filler, which pushes its right edge out.
  if (style.frame == "single") {
    // Every section in one box: headings as tees, facts between light bars.
    const size_t width = 72;
    text += "┌─ " + title + " " + repeat("─", width - title.size() - 3) + "┐\n";
    for (const Line& line : lines) {
      // The box has no empty rows; sections are set apart only by the heading tees.
      if (line.kind == Line::blank) continue;
      if (line.kind == Line::heading) {
        const size_t used = shown_width(line.content) + 3;
        text += "├─ " + line.content + " " + repeat("─", width > used ? width - used : 1) + "┤\n";
        continue;
      }
      const size_t used = shown_width(line.content) + 1;
      text += "│" + line.content + repeat(" ", width > used ? width - used : 1) + " │\n";
    }
    text += "└" + repeat("─", width) + "┘\n";
  } else {
    // "double": a banner and the general facts between double bars; "none": plain lines.
    const bool framed = style.frame == "double";
    if (framed) {
      // The 42-wide bar matches the banner's inside, two blanks plus the 38-character title plus
      // two blanks.
      text += "╔" + repeat("═", title.size() + 4) + "╗\n";
      text += "║  " + title + "  ║\n";
      text += "╚" + repeat("═", title.size() + 4) + "╝\n";
    } else {
      text += title + "\n";
    }
    bool general = true;
    for (const Line& line : lines) {
      // Once the first blank or heading is reached, general stays false, so only the leading OS…L3
      // facts go between ║ bars.
      if (line.kind != Line::text) general = false;
      if (line.kind == Line::blank) {
        text += "\n";
      } else if (general && framed) {
        // Unlike the "single" box, these rows are not padded, so their right bars do not line up.
        text += "║ " + line.content.substr(2) + " ║\n";
      } else {
        text += line.content + "\n";
      }
    }
  }
  text += knobs.dry_run_extra;
  // A newline is added to extra text that lacks one, so "Dry run finished." stays on a line of its
  // own.
  if (!knobs.dry_run_extra.empty() && knobs.dry_run_extra.back() != '\n') text += "\n";
  return text + "\nDry run finished.\n";
}

}  // namespace

int run_dry_run(const Invocation& invocation) {
  const Knobs& knobs = invocation.knobs;
  TrafficGenerator none;
  // An immediate failure or hang knob acts before any report is written; the empty generator is
  // passed because a dry run starts no traffic.
  if (knobs.fail_after == 0) return fail_now(invocation, none);
  if (knobs.hang_after == 0) hang_until_stopped();
  if (knobs.dry_run_delay_ms > 0) sleep_ms(knobs.dry_run_delay_ms);

  std::string error_text;
  if (!knobs.dry_run_file.empty()) {
    // A relative dry_run_file is resolved against the checkout root, not the working directory.
    std::string path = knobs.dry_run_file[0] == '/' ? knobs.dry_run_file
                                                    : invocation.root + "/" + knobs.dry_run_file;
    bool ok = false;
    std::string content = read_whole_file(path, &ok);
    if (!ok) {
      std::fprintf(stderr, "qorm stand-in: cannot read dry_run_file %s\n", path.c_str());
      // An unreadable file uses the same exit code 78 as a bad knob.
      return 78;
    }
    // The file replaces the whole generated report, so no counter outcome text reaches standard
    // error, though dry_run_stderr still does.
    std::fwrite(content.data(), 1, content.size(), stdout);
  } else {
    const Style style{knobs.dry_run_frame, knobs.dry_run_colour};
    const CounterOutcome counters = counter_outcome(knobs, style);
    const std::string text = framed_report(knobs, style, counters);
    std::fwrite(text.data(), 1, text.size(), stdout);
    error_text = counters.stderr_text;
  }
  // Standard output is flushed before anything goes to standard error, so the report always comes
  // first.
  std::fflush(stdout);
  error_text += knobs.dry_run_stderr;
  if (!error_text.empty()) {
    std::fwrite(error_text.data(), 1, error_text.size(), stderr);
    std::fflush(stderr);
  }
  // The exit code comes from the knobs alone, so a report that looks like a failure can still exit
  // 0.
  return knobs.dry_run_exit;
}

}  // namespace standin
