// The dry run: a system report in the sections and "Key: value" lines the front-end reads.
#include <cstdio>
#include <string>

#include "standin.hpp"

namespace standin {

namespace {

const char* kGreen = "\x1b[32m";
const char* kRed = "\x1b[31m";
const char* kPlain = "\x1b[0m";

std::string counter_section(const Knobs& knobs) {
  std::string text = "\n=== Counter Discovery Results ===\n";
  if (knobs.dry_run_counters == "missing") {
    return text +
           "  Bandwidth Measurement Tool: none\n"
           "  Performance counter access: " +
           kRed + "Not available" + kPlain +
           "\n"
           "  Reason: perf binary not found in PATH\n";
  }
  text +=
      "  Bandwidth Measurement Tool: perf\n"
      "  Read Events: uncore_imc/cas_count_read/\n"
      "  Write Events: uncore_imc/cas_count_write/\n";
  if (knobs.dry_run_counters == "denied") {
    return text + "  Performance counter access: " + kRed + "Denied" + kPlain +
           "\n"
           "  Opening the memory controller counters → failed\n"
           "      perf_event_open refused the uncore events (permission denied)\n";
  }
  return text + "  Performance counter access: " + kGreen + "OK" + kPlain + "\n";
}

std::string report(const Knobs& knobs) {
  std::string text =
      "╔══════════════════════════════════════════╗\n"
      "║  Qorm dry run: nothing will be measured  ║\n"
      "╚══════════════════════════════════════════╝\n"
      "║ OS: Linux 6.1.0 (Debian GNU/Linux 12) ║\n"
      "║ CPU: Stand-in Processor 9000 @ 3.00GHz ║\n"
      "║ Architecture: x86_64 ║\n"
      "║ Cores: 16 ║\n"
      "║ Sockets: 1 ║\n"
      "\nMemory Configuration\n"
      "  Type: DDR5\n"
      "  Total Size: 64 GB\n";
  if (!knobs.dry_run_channels.empty()) text += "  Channels: " + knobs.dry_run_channels + "\n";
  text +=
      "  Speed: 4800 MT/s\n"
      "  HBM detected: no\n"
      "\nTrafficGen Configuration\n"
      "  Cores: 15\n"
      "  Memory Binding: local (node 0)\n";
  text += counter_section(knobs);
  text += "\n=== Latency ===\n  Latency measurement: ptr_chase pointer chasing\n";
  if (knobs.dry_run_tlb == "failed") {
    text += "! TLB measurement failed: no huge pages are available\n";
  } else {
    text += "  TLB miss latency: 7.5 ns\n";
  }
  text += knobs.dry_run_extra;
  if (!knobs.dry_run_extra.empty() && knobs.dry_run_extra.back() != '\n') text += "\n";
  return text + "\nDry run finished.\n";
}

}  // namespace

int run_dry_run(const Invocation& invocation) {
  const Knobs& knobs = invocation.knobs;
  TrafficGenerator none;
  if (knobs.fail_after == 0) return fail_now(invocation, none);
  if (knobs.hang_after == 0) hang_until_stopped();

  if (!knobs.dry_run_file.empty()) {
    std::string path = knobs.dry_run_file[0] == '/' ? knobs.dry_run_file
                                                    : invocation.root + "/" + knobs.dry_run_file;
    bool ok = false;
    std::string content = read_whole_file(path, &ok);
    if (!ok) {
      std::fprintf(stderr, "qorm stand-in: cannot read dry_run_file %s\n", path.c_str());
      return 78;
    }
    std::fwrite(content.data(), 1, content.size(), stdout);
  } else {
    std::string text = report(knobs);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (knobs.dry_run_counters == "denied") {
      std::fputs("perf: uncore_imc/cas_count_read/: permission denied\n", stderr);
    }
  }
  std::fflush(stdout);
  return knobs.dry_run_exit;
}

}  // namespace standin
