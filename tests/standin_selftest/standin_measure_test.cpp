// The stand-in benchmark's command line, measurement files, progress lines and dry run.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "standin/standin_fixture.hpp"
#include "standin_selftest/child.hpp"

namespace qorm::standin {
namespace {

// First white-space separated word of a line, commas removed, as a number.
double leading_number(const std::string& line) {
  // Only the first word is used, so "1,234 cas_count_read" yields 1234. A first word that does not
  // start with a number yields 0.
  std::istringstream words(line);
  std::string word;
  words >> word;
  word.erase(std::remove(word.begin(), word.end(), ','), word.end());
  return std::strtod(word.c_str(), nullptr);
}

// Bandwidth in GB/s per block of a bandwidth file: (reads + writes) x 64 bytes / seconds.
std::vector<double> block_bandwidths(const std::string& text) {
  std::vector<double> found;
  // -1 marks a counter not yet seen in the current block; a block counts only when both counters
  // appear before its elapsed-time line.
  double reads = -1;
  double writes = -1;
  for (const std::string& line : lines_of(text)) {
    if (line.find("cas_count_read") != std::string::npos) reads = leading_number(line);
    if (line.find("cas_count_write") != std::string::npos) writes = leading_number(line);
    if (line.find("seconds time elapsed") != std::string::npos && reads >= 0 && writes >= 0) {
      // For example, 1,000,000,000 reads and 500,000,000 writes over 2 seconds give 1.5e9 x 64 / 2
      // / 1e9 = 48 GB/s.
      found.push_back((reads + writes) * 64 / leading_number(line) / 1e9);
      // Reset, so the next block needs its own pair of counter lines.
      reads = writes = -1;
    }
  }
  return found;
}

std::vector<double> block_latencies(const std::string& text) {
  std::vector<double> found;
  // One latency per block, taken from each line naming iqr_mean_ns; latency files in counter form
  // have no such lines.
  for (const std::string& line : lines_of(text)) {
    if (line.find("iqr_mean_ns") != std::string::npos) found.push_back(leading_number(line));
  }
  return found;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  // Returns NaN for no values, so a comparison against an empty point fails instead of passing on
  // zero.
  return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

struct Point {
  double bandwidth;
  double latency;
  // Number of bandwidth blocks; read_point expects it to equal the latency block count.
  size_t blocks;
};

// Ratio 50 and pause 10 read bw/bw_50_10.txt and lat/lat_50_10.txt under `folder`.
Point read_point(const fs::path& folder, long ratio, long pause) {
  std::string name = std::to_string(ratio) + "_" + std::to_string(pause) + ".txt";
  std::vector<double> bw = block_bandwidths(read_file(folder / "bw" / ("bw_" + name)));
  std::vector<double> lat = block_latencies(read_file(folder / "lat" / ("lat_" + name)));
  EXPECT_EQ(bw.size(), lat.size()) << name;
  return {mean(bw), mean(lat), bw.size()};
}

Checkout make_checkout(Build build = Build::make) {
  Result<Checkout> made = Checkout::create(build);
  // A failed copy or build leaves no Checkout to return, so the failure is recorded and the whole
  // test program stops.
  if (!made.ok()) {
    ADD_FAILURE() << made.error();
    std::abort();
  }
  return std::move(made).value();
}

Finished run(const Checkout& checkout, const std::vector<std::string>& args) {
  // The program runs in its own session with the checkout root as its working directory, and
  // finish waits up to its default limit.
  Child child(checkout.program(), args, checkout.root());
  return child.finish();
}

TEST(StandinCommandLine, HelpListsEachOptionOnItsOwnLine) {
  Checkout checkout = make_checkout();
  Finished help = run(checkout, {"--help"});
  ASSERT_TRUE(help.exited_with(0)) << help.err;
  std::vector<std::string> first_words;
  for (const std::string& line : lines_of(help.out)) {
    std::istringstream words(line);
    std::string word;
    // Only lines whose first word starts with "--" count as option rows.
    if (words >> word && word.rfind("--", 0) == 0) first_words.push_back(word);
  }
  for (std::string name : {"--multiseq", "--profile", "--folder=", "--tier=", "--ratio=",
                           "--pause=", "--repetitions=", "--dry-run", "--verbose="}) {
    auto starts = [&](const std::string& word) {
      // Valued options are shown with a placeholder, as in "--folder=<path>", so they match by
      // prefix; flags must match whole.
      return name.back() == '=' ? word.rfind(name, 0) == 0 : word == name;
    };
    EXPECT_EQ(std::count_if(first_words.begin(), first_words.end(), starts), 1) << name;
  }
  // The default list lacks --no-profile, so it must not appear anywhere in the help.
  EXPECT_EQ(help.out.find("--no-profile"), std::string::npos);

  // The options knob changes what is listed and accepted alike.
  checkout.set_knobs("options=--folder=,--ratio=,--pause=,--repetitions=,--no-profile\n");
  Finished narrowed = run(checkout, {"--help"});
  EXPECT_EQ(narrowed.out.find("--multiseq"), std::string::npos);
  // The trailing space checks that the option is printed as a padded word of its own, not as part
  // of a longer name.
  EXPECT_NE(narrowed.out.find("--no-profile "), std::string::npos);
  // --multiseq is no longer accepted, so even with a valid folder this run is a usage error.
  EXPECT_TRUE(run(checkout, {"--multiseq", "--folder=/tmp/x"}).exited_with(2));
}

TEST(StandinCommandLine, UsageErrorsExitWithTwoAndMeasureNothing) {
  Checkout checkout = make_checkout();
  std::string folder = "--folder=" + (checkout.root() / "run").string();
  // A bare "--folder" matches no entry, because valued options need '='. The numeric cases sit
  // just outside their ranges: ratio 0..100, pause 0 or more, repetitions 1 or more, verbose 0..3.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"stray"},
      {"--folder"},
      {"--folder="},
      {"--folder=relative/run"},
      {folder, "--tier=huge"},
      {folder, "--ratio=101"},
      {folder, "--ratio=50,"},
      {folder, "--pause=-1"},
      {folder, "--pause=1,,2"},
      {folder, "--repetitions=0"},
      {folder, "--verbose=9"},
      {"--multiseq"},  // measuring needs a folder
  };
  for (const auto& args : cases) {
    Finished usage = run(checkout, args);
    // The last argument labels each case in the failure message.
    EXPECT_TRUE(usage.exited_with(2)) << args.back();
    EXPECT_NE(usage.err.find("qorm: "), std::string::npos) << args.back();
    EXPECT_EQ(usage.out, "") << args.back();
  }
  // None of the rejected runs may create the run folder or start a traffic generator.
  EXPECT_FALSE(fs::exists(checkout.root() / "run"));
  EXPECT_TRUE(checkout.logged_pids("traffic-gen").empty());
}

TEST(StandinMeasurement, FullTierWritesEveryPointInReadableFormats) {
  Checkout checkout = make_checkout();
  fs::path run_folder = checkout.root() / "measuring_gui_full";
  std::vector<std::string> args = {"--multiseq", "--folder=" + run_folder.string(),
                                   "--tier=standard", "--verbose=2"};
  Finished measured = run(checkout, args);
  ASSERT_TRUE(measured.exited_with(0)) << measured.err;

  fs::path folder = run_folder / "multisequential";
  std::map<std::string, std::string> settings;
  // Each key=value line splits at its first '=', so a value may itself contain '='.
  for (const std::string& line : lines_of(read_file(folder / "plotter.txt"))) {
    if (line.find('=') != std::string::npos) {
      settings[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  EXPECT_EQ(settings["CACHE_LINE_SIZE"], "64");
  EXPECT_EQ(settings["MEM_FREQ"], "4800");
  EXPECT_EQ(settings["MULTISEQ"], "1");

  // The standard tier is expected to sweep these three ratios by three pauses, so each sub-folder
  // holds nine files.
  const std::vector<long> ratios = {100, 50, 0};
  const std::vector<long> pauses = {0, 10, 100};
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "lat"), fs::directory_iterator()), 9);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "bw"), fs::directory_iterator()), 9);
  double max_bandwidth = 0;
  for (long ratio : ratios) {
    // Starting at 1e9 lets the first pause of each ratio pass; every later pause must lower both
    // bandwidth and latency.
    Point previous{1e9, 1e9, 0};
    for (long pause : pauses) {
      Point point = read_point(folder, ratio, pause);
      EXPECT_EQ(point.blocks, 3u);
      EXPECT_LT(point.bandwidth, previous.bandwidth) << ratio << " " << pause;
      EXPECT_LT(point.latency, previous.latency) << ratio << " " << pause;
      // 90 ns is the unloaded latency. Loaded points sit above it, and the lightest point of each
      // ratio must stay under 90 x 1.1 x 1.2 = 118.8 ns.
      EXPECT_GT(point.latency, 90.0);
      previous = point;
      max_bandwidth = std::max(max_bandwidth, point.bandwidth);
    }
    EXPECT_LT(previous.latency, 90.0 * 1.1 * 1.2) << "the lightest load nears the unloaded value";
  }
  // At pause 0, all reads must give more bandwidth than all writes.
  EXPECT_GT(read_point(folder, 100, 0).bandwidth, read_point(folder, 0, 0).bandwidth);

  // Progress: one line per point with a whole percentage, an estimate and seconds per point;
  // no other line carries a percent sign.
  std::vector<std::string> lines = lines_of(measured.out);
  int progress = 0;
  long last_percent = -1;
  for (const std::string& line : lines) {
    size_t percent = line.find('%');
    if (percent == std::string::npos) continue;
    ++progress;
    // Scans back from the '%' to the nearest non-digit, so in "  45% (" the number is "45". A '%'
    // with no digit before it fails the assertion.
    size_t digits = line.find_last_not_of("0123456789", percent - 1) + 1;
    ASSERT_LT(digits, percent) << line;
    long value = std::stol(line.substr(digits, percent - digits));
    // Percentages never fall, and they must reach 100 by the ninth line.
    EXPECT_GE(value, last_percent);
    last_percent = value;
    EXPECT_NE(line.find("ETA: "), std::string::npos) << line;
    EXPECT_NE(line.find(" s/pt)"), std::string::npos) << line;
  }
  EXPECT_EQ(progress, 9);
  EXPECT_EQ(last_percent, 100);
  auto max_line = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("Max BW Achieved: ", 0) == 0;
  });
  ASSERT_NE(max_line, lines.end());
  // Skips the 17 characters of "Max BW Achieved: "; the printed value must be within 1% of the
  // largest bandwidth read back from the files.
  EXPECT_NEAR(std::strtod(max_line->c_str() + 17, nullptr), max_bandwidth, max_bandwidth * 0.01);
  EXPECT_EQ(lines.back().rfind("Measurement complete", 0), 0u) << lines.back();

  // The log tells how the program was started.
  std::vector<Invocation> invocations = checkout.invocations();
  // The one run logs exactly one start line.
  ASSERT_EQ(invocations.size(), 1u);
  // The logged arguments leave out the program path, matching what run passed.
  EXPECT_EQ(invocations[0].args, args);
  EXPECT_EQ(invocations[0].cwd, checkout.root().string());
  EXPECT_EQ(invocations[0].stdin_kind, "null");
  // Child starts the program in a new session, so its session id equals its process id.
  EXPECT_EQ(invocations[0].sid, invocations[0].pid);
  // The last log event carries the exit code.
  EXPECT_EQ(checkout.log_events().back().value("code", -1), 0);

  // Ending by itself, it took its traffic generator and the process-id file with it.
  EXPECT_TRUE(pid_files_of(invocations[0].pid).empty());
  std::vector<long> generators = checkout.logged_pids("traffic-gen");
  ASSERT_EQ(generators.size(), 1u);
  // The generator may outlive the benchmark briefly, so its end is polled for up to five seconds.
  EXPECT_TRUE(eventually([&] { return !process_running(generators[0]); }));
}

TEST(StandinMeasurement, QuickSweepsFindAPlateauUnlessAMixKeepsRising) {
  Checkout checkout = make_checkout();
  fs::path run_folder = checkout.root() / "measuring_gui_quick";
  Finished sweep = run(checkout, {"--multiseq", "--folder=" + (run_folder / "load").string(),
                                  "--ratio=100,50,0", "--pause=0,3,5,10,15,20", "--repetitions=1"});
  ASSERT_TRUE(sweep.exited_with(0)) << sweep.err;
  fs::path load = run_folder / "load" / "multisequential";
  for (long ratio : {100L, 50L, 0L}) {
    double first = read_point(load, ratio, 0).bandwidth;
    for (long pause : {3L, 5L, 10L, 15L, 20L}) {
      Point point = read_point(load, ratio, pause);
      EXPECT_EQ(point.blocks, 1u);
      // Past pause 0, each mix stays within 2% of its first bandwidth: a plateau.
      EXPECT_LE(point.bandwidth, first * 1.02) << ratio << " " << pause;
    }
  }

  // With rising_ratios=50 the 50% mix must keep gaining bandwidth at larger pauses, and
  // latency_format=counters writes the latency files in counter form.
  checkout.set_knobs("rising_ratios=50\nlatency_format=counters\n");
  Finished rising = run(checkout, {"--multiseq", "--folder=" + (run_folder / "load").string(),
                                   "--ratio=50", "--pause=34,58,99,169,288", "--repetitions=1"});
  ASSERT_TRUE(rising.exited_with(0)) << rising.err;
  // The chain starts from the first sweep's 50% point at pause 20, which sits in the same folder;
  // each later point must beat its predecessor by more than 2%.
  double previous = read_point(load, 50, 20).bandwidth;
  for (long pause : {34L, 58L, 99L, 169L, 288L}) {
    // Bandwidth is read on its own here, because counter-form latency files have no iqr_mean_ns
    // lines and read_point's block-count check would fail.
    double bandwidth = mean(
        block_bandwidths(read_file(load / "bw" / ("bw_50_" + std::to_string(pause) + ".txt"))));
    EXPECT_GT(bandwidth, previous * 1.02) << pause;
    previous = bandwidth;
  }
  // The counter form of a latency file: cycles at 3 GHz over one second and the accesses.
  std::string counters = read_file(load / "lat" / "lat_50_34.txt");
  EXPECT_NE(counters.find("Performance counter stats"), std::string::npos);
  EXPECT_NE(counters.find("3,000,000,000      cycles"), std::string::npos);
  EXPECT_NE(counters.find("      accesses"), std::string::npos);
  EXPECT_EQ(counters.find("mean_ns"), std::string::npos);

  // Unloaded latency: a huge pause hardly loads the memory, unless a floor says otherwise.
  std::vector<std::string> idle = {"--multiseq", "--folder=" + (run_folder / "idle").string(),
                                   "--ratio=100", "--pause=1000000", "--repetitions=1"};
  // Empty knobs undo the earlier settings before the idle runs.
  checkout.set_knobs("");
  Finished quiet = run(checkout, idle);
  ASSERT_TRUE(quiet.exited_with(0));
  size_t at = quiet.out.find("Max BW Achieved: ");
  ASSERT_NE(at, std::string::npos);
  // A pause of one million must leave at most 5 GB/s, and the latency must stay within 1 ns of the
  // 90 ns unloaded value.
  EXPECT_LE(std::strtod(quiet.out.c_str() + at + 17, nullptr), 5.0);
  EXPECT_NEAR(read_point(run_folder / "idle" / "multisequential", 100, 1000000).latency, 90.0, 1);
  checkout.set_knobs("bw_floor=7.5\n");
  Finished busy = run(checkout, idle);
  // bw_floor must raise the reported maximum to its value, printed with three decimals.
  EXPECT_NE(busy.out.find("Max BW Achieved: 7.500 GB/s"), std::string::npos) << busy.out;
}

TEST(StandinMeasurement, RealGridsHaveTheTierPointCounts) {
  Checkout checkout = make_checkout();
  // With grid=real the test expects the tier point counts below; write_nothing must leave no run
  // folder behind.
  checkout.set_knobs("grid=real\nwrite_nothing=1\n");
  const std::pair<const char*, long> tiers[] = {
      {"lite", 765}, {"standard", 7650}, {"detailed", 30600}};
  fs::path run_folder = checkout.root() / "measuring_gui_full";
  for (const auto& [tier, points] : tiers) {
    Finished measured =
        run(checkout, {"--folder=" + run_folder.string(), "--tier=" + std::string(tier)});
    ASSERT_TRUE(measured.exited_with(0)) << tier;
    EXPECT_NE(measured.out.find("Measuring " + std::to_string(points) + " points"),
              std::string::npos)
        << tier;
    // The last progress line must reach point N of N, such as "point 765/765" for lite.
    EXPECT_NE(measured.out.find("point " + std::to_string(points) + "/" + std::to_string(points)),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(run_folder)) << "write_nothing writes no folder at all";
}

TEST(StandinMeasurement, ProcessedFilesOnlyOnRequest) {
  // A cached build keeps this test quick, since it needs only the built program.
  Checkout checkout = make_checkout(Build::cached);
  fs::path run_folder = checkout.root() / "measuring_gui_full";
  std::vector<std::string> args = {"--folder=" + run_folder.string(), "--tier=lite"};
  ASSERT_TRUE(run(checkout, args).exited_with(0));
  // Without --multiseq the run writes under "random", and processed files appear only when knobs
  // ask for them.
  EXPECT_FALSE(fs::exists(run_folder / "random" / "processed"));

  checkout.set_knobs("processed_csv=1\nprocessed_score=85.5\n");
  ASSERT_TRUE(run(checkout, args).exited_with(0));
  fs::path processed = run_folder / "random" / "processed";
  std::vector<std::string> rows = lines_of(read_file(processed / "memory_curves.csv"));
  // One header row plus six data rows, the first of them for 100% reads at pause 0.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "read_pct_rounded,pause,bandwidth_mean,latency_mean");
  EXPECT_EQ(rows[1].rfind("100,0,", 0), 0u);
  std::optional<Json> score = parse_json(read_file(processed / "qorm_score.json"));
  ASSERT_TRUE(score.has_value());
  // 85.5 is exact as a double, so exact equality holds.
  EXPECT_EQ((*score)["overall_score"].get<double>(), 85.5);
}

TEST(StandinDryRun, ReportCarriesTheSectionsAndFollowsItsKnobs) {
  Checkout checkout = make_checkout();
  std::vector<std::string> args = {"--dry-run", "--verbose=2"};
  Finished plain = run(checkout, args);
  ASSERT_TRUE(plain.exited_with(0));
  for (const char* text :
       {"OS: ", "CPU: ", "Architecture: ", "\nMemory Configuration\n", "  Channels: 2 x 64-bit\n",
        "\nTrafficGen Configuration\n", "=== Counter Discovery Results ===", "  Read Events: ",
        "Performance counter access: \x1b[32mOK", "Latency measurement: "}) {
    EXPECT_NE(plain.out.find(text), std::string::npos) << text;
  }
  // A dry run must start no traffic generator.
  EXPECT_TRUE(checkout.logged_pids("traffic-gen").empty());

  struct Case {
    const char* knobs;
    const char* present;
    const char* absent;
    int code;
  };
  // Each case sets one knob and expects an exit code, one text present and one absent. set_knobs
  // replaces the file, so knobs never carry over between cases.
  const Case cases[] = {
      {"dry_run_counters=missing", "Reason: perf binary not found", "Read Events", 0},
      {"dry_run_counters=denied", "Performance counter access: \x1b[31mDenied", "OK", 0},
      {"dry_run_tlb=failed", "\n! TLB measurement failed", "TLB miss latency", 0},
      {"dry_run_channels=", "Total Size", "Channels", 0},
      {"dry_run_extra=Extra: one\\nExtra2: two", "Extra: one\nExtra2: two\n", "\\n", 0},
      {"dry_run_exit=3", "Dry run finished.", "\x1b[31m", 3},
  };
  for (const Case& c : cases) {
    checkout.set_knobs(std::string(c.knobs) + "\n");
    Finished report = run(checkout, args);
    EXPECT_TRUE(report.exited_with(c.code)) << c.knobs;
    EXPECT_NE(report.out.find(c.present), std::string::npos) << c.knobs;
    EXPECT_EQ(report.out.find(c.absent), std::string::npos) << c.knobs;
  }

  std::ofstream(checkout.root() / "report.txt") << "OS: Other\n=== Counter Discovery Results ===\n";
  checkout.set_knobs("dry_run_file=report.txt\n");
  // The named file sits in the working directory the program runs in, and the report must be
  // exactly its contents.
  EXPECT_EQ(run(checkout, args).out, "OS: Other\n=== Counter Discovery Results ===\n");
}

TEST(StandinBuild, MakeFailureKnobsAndBadKnobs) {
  Checkout checkout = make_checkout();
  checkout.set_knobs("make_fail=install\n");
  // make_fail=install must fail only the install step, on a checkout that already built.
  Status install = run_make(checkout.root(), {"install"});
  ASSERT_FALSE(install.ok());
  EXPECT_NE(install.error().find("could not set up the counter helpers"), std::string::npos);

  // Spaces around '=' are accepted in knob lines.
  checkout.set_knobs("make_fail = compile\n");
  // Removing the program forces make to compile again, so the compile failure is reached.
  fs::remove(checkout.program());
  Status compile = run_make(checkout.root(), {});
  ASSERT_FALSE(compile.ok());
  EXPECT_NE(compile.error().find("error: "), std::string::npos);

  // With the knobs cleared, both steps succeed again, which restores the build for the runs below.
  checkout.set_knobs("");
  EXPECT_TRUE(run_make(checkout.root(), {}).ok());
  EXPECT_TRUE(run_make(checkout.root(), {"install"}).ok());

  // A mistyped knob stops the program with a clear text instead of being ignored.
  checkout.set_knobs("fail_aftr=1\n");
  Finished typo = run(checkout, {"--help"});
  // A bad knob file ends the program with 78 even for --help, so it is checked before any option
  // is acted on.
  EXPECT_TRUE(typo.exited_with(78));
  EXPECT_NE(typo.err.find("unknown knob 'fail_aftr'"), std::string::npos);
  checkout.set_knobs("[when --dry-run]\npoint_ms=soon\n");
  // A bad value fails too, even inside a section for a mode this run does not use.
  EXPECT_TRUE(run(checkout, {"--help"}).exited_with(78));
}

TEST(StandinBuild, CachedCheckoutsAreCompleteAndUpToDate) {
  Result<Checkout> bare = Checkout::create(Build::none);
  ASSERT_TRUE(bare.ok()) << bare.error();
  // Build::none copies the sources but makes no build folder.
  EXPECT_TRUE(fs::exists(bare->root() / "Qorm.cpp"));
  EXPECT_TRUE(fs::is_directory(bare->root() / "include"));
  EXPECT_FALSE(fs::exists(bare->root() / "build"));

  // Two rounds: the first may have to build the cache, the second must reuse it, and both must
  // give the same complete result.
  for (int round = 0; round < 2; ++round) {
    Result<Checkout> cached = Checkout::create(Build::cached);
    ASSERT_TRUE(cached.ok()) << cached.error();
    for (const char* name : {"qorm", "traffic_gen_multiseq.x", "ptr_chase"}) {
      EXPECT_TRUE(fs::exists(cached->root() / "build" / "bin" / name)) << name;
    }
    auto built_at = fs::last_write_time(cached->program());
    ASSERT_TRUE(run_make(cached->root(), {}).ok());
    // copy_build_folder stamps the copied build newer than its sources, so make must rebuild
    // nothing.
    EXPECT_EQ(fs::last_write_time(cached->program()), built_at) << "make found nothing to do";
    Finished help = run(*cached, {"--help"});
    EXPECT_TRUE(help.exited_with(0));
    // The program runs from the new checkout, not from the cache folder.
    EXPECT_EQ(cached->invocations().at(0).cwd, cached->root().string());
  }
}

}  // namespace
}  // namespace qorm::standin
