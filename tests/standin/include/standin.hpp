// Shared declarations of the stand-in benchmark: command line, knobs, measuring and helpers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

// The parsed command line of one invocation.
struct Options {
  bool help = false;
  bool dry_run = false;
  bool multiseq = false;
  bool profile = false;
  std::string folder;             // absolute; empty when not given
  std::string tier;               // "lite", "standard" or "detailed"; empty when not given
  std::vector<long long> ratios;  // --ratio=, empty when not given
  std::vector<long long> pauses;  // --pause=, empty when not given
  long long repetitions = 3;
  long long verbose = 1;
};

// A usage error is reported through `error` (non-empty); the program then exits with 2.
struct ParsedOptions {
  Options options;
  std::string error;
};

// Knobs read from standin.conf in the checkout root (see README.md for each one).
struct Knobs {
  std::vector<std::string> options;  // the options --help lists and the program accepts
  int help_exit = 0;
  std::string grid = "small";          // "small" or "real"
  std::vector<long long> tier_ratios;  // overrides the tier's ratios when set
  std::vector<long long> tier_pauses;  // overrides the tier's pauses when set
  long long point_ms = 0;
  long long fail_after = -1;
  int fail_code = 1;
  int fail_signal = 0;
  std::string fail_stderr;
  long long hang_after = -1;
  bool ignore_term = false;
  long long hold_output = 0;
  long long vanish_after = -1;
  bool write_nothing = false;
  bool processed_csv = false;
  std::string processed_score;  // empty: no score file
  std::vector<long long> rising_ratios;
  double peak_bw = 60.0;
  double unloaded_ns = 90.0;
  double bw_floor = 0.0;
  std::string latency_format = "stat";                       // "stat" or "counters"
  std::vector<std::pair<std::string, std::string>> plotter;  // extra plotter.txt lines
  long long traffic_gen_linger = 30;
  long long traffic_gen_lifetime = 600;
  // "ok", "denied", "missing", "no_cas", "arch_missing", "no_measurer", "unexplained", "ioreport"
  std::string dry_run_counters = "ok";
  std::string dry_run_tlb = "ok";  // "ok" or "failed"
  std::string dry_run_channels = "2 x 64-bit";
  std::string dry_run_cpu = "Stand-in Processor 9000 @ 3.00GHz";
  std::string dry_run_arch = "x86_64";
  std::string dry_run_frame = "double";  // "double", "single" or "none"
  bool dry_run_colour = true;
  std::string dry_run_stderr;
  long long dry_run_delay_ms = 0;
  std::string dry_run_extra;
  std::string dry_run_file;
  int dry_run_exit = 0;
};

// What every part of one invocation needs to know.
struct Invocation {
  std::string root;     // the checkout root
  std::string program;  // this program's own path
  std::vector<std::string> args;
  std::string joined_args;  // args joined by blanks, for the knob sections
  Knobs knobs;
};

// options.cpp
const std::vector<std::string>& default_option_names();
ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::vector<std::string>& accepted);
void print_help(const std::vector<std::string>& accepted);

// knobs.cpp: returns an error text for an unreadable or unknown knob, else empty.
std::string read_knobs(const std::string& root, const std::string& joined_args, Knobs& knobs);
std::vector<long long> parse_number_list(const std::string& text, bool* ok);

// invocation_log.cpp
std::string json_string(const std::string& text);
void log_line(const std::string& root, const std::string& json_object);
void log_start(const Invocation& invocation);
void log_exit(const Invocation& invocation, int code);

// helper_processes.cpp
struct TrafficGenerator {
  int pid = 0;
  std::string pid_file;
};
TrafficGenerator start_traffic_generator(const Invocation& invocation);
void stop_traffic_generator(TrafficGenerator& generator);
void start_output_holder(const Invocation& invocation);
[[noreturn]] void hang_until_stopped();
void sleep_ms(long long ms);

// measure.cpp
int fail_now(const Invocation& invocation, TrafficGenerator& generator);
int run_measurement(const Invocation& invocation, const Options& options);

// curve_model.cpp: the simulated machine.
double point_bandwidth_gbs(const Knobs& knobs, long long ratio, long long pause);
double point_latency_ns(const Knobs& knobs, long long ratio, long long pause);
double jitter(long long ratio, long long pause, long long sample);
std::string bandwidth_file_text(const Knobs& knobs, long long ratio, long long pause,
                                long long samples);
std::string latency_file_text(const Knobs& knobs, long long ratio, long long pause,
                              long long samples);
std::string plotter_text(const Invocation& invocation, const Options& options);
std::string processed_csv_text(const Knobs& knobs, const std::vector<long long>& ratios,
                               const std::vector<long long>& pauses, long long samples);
std::string score_file_text(const std::string& overall_score);

// dry_run.cpp
int run_dry_run(const Invocation& invocation);

// files.cpp
bool write_via_temporary(const std::string& path, const std::string& text);
bool make_folders(const std::string& path);
std::string read_whole_file(const std::string& path, bool* ok);
std::string unescape(const std::string& text);
std::string without_percent(std::string text);

}  // namespace standin
