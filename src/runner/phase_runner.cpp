// Running one phase of the benchmark: a child in its own session in the checkout, its progress
// read from standard output, its failure explained from its exit and its last lines.
#include "runner/phase_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <thread>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "live/text_rules.hpp"
#include "paths/checkout.hpp"
#include "process/child_start.hpp"
#include "process/output_capture.hpp"
#include "process/process_tree.hpp"
#include "runner/phase_output.hpp"
#include "runner/run_events.hpp"

namespace qorm {

namespace {

using Clock = std::chrono::steady_clock;

// Standard output is fed to the line splitter in reads of at most 512 bytes.
constexpr std::size_t stdout_read_size = 512;
// 1 << 20 is 1,048,576 bytes: the most of an unfinished progress line kept between reads.
constexpr std::size_t line_rest_limit = std::size_t{1} << 20;
constexpr std::size_t failure_tail_lines = 12;

constexpr std::string_view elevation_advice =
    "Qorm could not read the memory controller's counters, which needs administrator rights on "
    "Windows. Close the app, right-click the Qorm Benchmark shortcut and choose \u2018Run as "
    "administrator\u2019, then retry.";
constexpr std::string_view counter_access_advice =
    "Qorm needs access to the system-wide hardware performance counters. Ask an administrator to "
    "allow that access, then retry.";

// Comma-separated with no spaces: {1, 2, 3} gives "1,2,3", and an empty list gives "".
std::string join_numbers(const auto& numbers) {
  std::string joined;
  for (const auto number : numbers) {
    if (!joined.empty()) joined += ',';
    joined += std::to_string(number);
  }
  return joined;
}

// The one-second pause before a run's first child; false when a cancel came meanwhile.
bool first_phase_delay(RunContext& context) {
  // Cancel is checked before each sleep step of at most 100 ms, so a cancel ends the wait within
  // about 100 ms. A one-second delay takes ten steps.
  const auto end = Clock::now() + context.limits.first_phase_delay;
  for (;;) {
    if (context.state->cancel->load()) return false;
    const auto now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - now, std::chrono::milliseconds(100)));
  }
}

bool cancelled(const RunContext& context) {
  return context.state->cancel->load();
}

// The verdict of a phase that did not succeed: silent when cancelled, "run:stale" when the
// checkout vanished, else "run:failed" with `message`.
bool report_failure(RunContext& context, const std::string& message) {
  // Cancel is checked first, so a cancelled run stays silent even when the checkout has also
  // vanished. The result is always false, so callers can return it directly as the phase's
  // verdict.
  if (cancelled(context)) return false;
  if (context.installation_gone->load()) {
    emit_run_stale(*context.shell);
  } else {
    emit_run_failed(*context.shell, message);
  }
  return false;
}

}  // namespace

std::vector<std::string> multiseq_folder_args(const std::filesystem::path& folder) {
  return {"--multiseq", "--folder=" + folder.native()};
}

std::vector<std::string> load_sweep_args(const std::filesystem::path& run_folder,
                                         const std::vector<std::uint32_t>& ratios,
                                         const std::vector<std::uint64_t>& pauses) {
  // For example, ratios {1, 2} and pauses {0, 100} give "--ratio=1,2" and "--pause=0,100". The
  // folder is the run's "load" folder, the one `live_curves_base` follows when it exists.
  return {"--multiseq", "--folder=" + (run_folder / "load").native(),
          "--ratio=" + join_numbers(ratios), "--pause=" + join_numbers(pauses), "--repetitions=1"};
}

std::vector<std::string> phase_arguments(const RunContext& context,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> result;
  for (const auto& arg : args) {
    // Every "--multiseq" is dropped when the context has multiseq off. "--profile" always goes
    // last.
    if (arg == "--multiseq" && !context.multiseq) continue;
    result.push_back(arg);
  }
  if (context.add_profile) result.push_back("--profile");
  return result;
}

// Sleeps in steps of at most one second, checking the flag between steps. True only when the whole
// interval passed with the flag still clear. For example, 2.5 s sleeps 1 s, 1 s and 0.5 s, and a
// zero interval just returns the negated flag.
bool sleep_unless_stopped(const std::atomic<bool>& stop, std::chrono::nanoseconds interval) {
  const auto start = Clock::now();
  for (;;) {
    const auto elapsed = Clock::now() - start;
    if (elapsed >= interval) return !stop.load();
    if (stop.load()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::nanoseconds>(interval - elapsed, std::chrono::seconds(1)));
  }
}

std::string phase_failure_message(int exit_code, const std::deque<std::string>& tail) {
  std::string message = "The benchmark exited with code " + std::to_string(exit_code) + ".";
  std::string joined;
  for (const auto& line : tail) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  // The advice is matched case-insensitively over all tail lines joined. Elevation is tested
  // first, so it wins when both kinds of text appear.
  const std::string lower = ascii_lower(joined);
  if (contains(lower, "not elevated") || contains(lower, "administrator-only") ||
      contains(lower, "rdmsr") || contains(lower, "not running as administrator")) {
    message += "\n\n";
    message += elevation_advice;
  } else if (contains(lower, "perf_event_paranoid") || contains(lower, "permission denied")) {
    message += "\n\n";
    message += counter_access_advice;
  }
  message += "\n\n";
  // Only the last twelve lines follow the advice: a tail of 20 lines starts at index 8.
  const std::size_t first = tail.size() > failure_tail_lines ? tail.size() - failure_tail_lines : 0;
  for (std::size_t index = first; index < tail.size(); ++index) {
    if (index > first) message += '\n';
    message += tail[index];
  }
  return message;
}

// Splits at line feeds and drops one trailing carriage return per line. Text after the last line
// feed still forms a line. Blank lines and shell job-control notices are skipped.
std::vector<std::string> meaningful_error_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (trim_white_space(line).empty() || contains(line, "job control turned off") ||
        contains(line, "no job control in this shell") ||
        contains(line, "cannot set terminal process group")) {
      continue;
    }
    lines.emplace_back(line);
  }
  return lines;
}

void installation_watchdog(WatchdogJob job) {
  // With no grace, checks run every 50 ms, and the first failing check already meets the grace of
  // zero.
  const auto interval = job.grace.count() == 0 ? std::chrono::milliseconds(50) : job.interval;
  std::optional<Clock::time_point> missing_since;
  while (sleep_unless_stopped(*job.stop, interval)) {
    if (check_benchmark_binaries(job.root, job.program).ok()) {
      missing_since.reset();
      continue;
    }
    const auto now = Clock::now();
    // `missing_since` is reset whenever the binaries are found again, so the grace counts only an
    // unbroken stretch of failed checks.
    if (!missing_since) missing_since = now;
    if (now - *missing_since >= job.grace) {
      // Set before the tree is stopped, so that `report_failure` sees it and sends "run:stale"
      // rather than "run:failed".
      job.installation_gone->store(true);
      stop_process_tree(job.child);
      return;
    }
  }
}

bool run_benchmark_phase(RunContext& context, std::string_view stage,
                         const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
  emit_run_stage(*context.shell, stage, "Qorm is measuring in the background", true);
  if (context.first_phase) {
    context.first_phase = false;
    if (!first_phase_delay(context)) return false;
  }
  // Cleared so a failure message holds only this phase's lines.
  context.output_tail.clear();

  ChildCommand command;
  command.program = program.native();
  command.args = phase_arguments(context, args);
  command.working_folder = context.root;
  auto started = start_stoppable_child(command);
  if (!started) return report_failure(context, "Could not start the benchmark: " + started.error());
  StartedChild& child = *started;

  // Stored in the shared state before the cancel check, so a cancel already set when the child
  // started is acted on here.
  context.state->child.store(child.cell);
  if (cancelled(context)) stop_process_tree(child.cell);

  // A thread that cannot be made ends the phase as a failed start: the child's tree is stopped
  // and reaped, so nothing of the phase runs on unwatched.
  const auto abandon_phase = [&](const std::system_error& error, std::initializer_list<int> fds) {
    // Both pipes are closed here because no reader owns them yet.
    for (const int fd : fds) ::close(fd);
    stop_process_tree(child.cell);
    kill_unreaped_child(child);
    (void)wait_for_child(child);
    context.state->child.clear_if(child.cell);
    return report_failure(context,
                          "Could not start the benchmark: " + os_error_text(error.code().value()));
  };

  auto watchdog_stop = std::make_shared<std::atomic<bool>>(false);
  std::thread watchdog;
  try {
    watchdog = std::thread(installation_watchdog,
                           WatchdogJob{context.root, program, context.limits.watchdog_interval,
                                       context.limits.watchdog_grace, watchdog_stop,
                                       context.installation_gone, child.cell});
  } catch (const std::system_error& error) {
    return abandon_phase(error, {child.stdout_fd, child.stderr_fd});
  }

  // Standard error is kept whole (its newest 1 MiB) and read on a thread of its own, so that a
  // chatty benchmark cannot fill the pipe while standard output is being read here.
  auto child_ended = std::make_shared<std::atomic<bool>>(false);
  NewestBytes error_bytes(kOutputTailLimit);
  const auto drain = context.limits.output_drain;
  std::thread error_reader;
  try {
    // `error_bytes` is captured by reference; the thread is joined before `error_bytes` is read
    // below.
    error_reader = std::thread([fd = child.stderr_fd, drain, child_ended, &error_bytes] {
      read_pipe_until_drained(
          fd, 8192, drain, [&] { return child_ended->load(); },
          [&](std::string_view bytes) { error_bytes.append(bytes); });
    });
  } catch (const std::system_error& error) {
    // A still-joinable `std::thread` would terminate the program when destroyed, so the watchdog
    // is stopped and joined before the phase is abandoned.
    watchdog_stop->store(true);
    watchdog.join();
    return abandon_phase(error, {child.stdout_fd, child.stderr_fd});
  }

  LineSplitter splitter(line_rest_limit);
  const auto on_line = [&](std::string_view line) { parse_progress_line(context, line); };
  const pid_t pid = child.pid;
  read_pipe_until_drained(
      child.stdout_fd, stdout_read_size, drain,
      [&] {
        // Standard output starts its drain on a cancel, on the child's exit, or when its state
        // cannot be checked.
        if (cancelled(context)) return true;
        const auto exited = child_has_exited(pid);
        return !exited.ok() || exited.value();
      },
      [&](std::string_view bytes) { splitter.feed(bytes, on_line); });
  splitter.finish(on_line);

  // The child is reaped first and the stored cell is cleared only if it is still this child's.
  // Standard error starts its drain only after the watchdog has been joined, so it never ends
  // before the child has.
  const auto waited = wait_for_child(child);
  context.state->child.clear_if(child.cell);
  watchdog_stop->store(true);
  watchdog.join();
  child_ended->store(true);
  error_reader.join();
  if (!waited) return report_failure(context, "Could not start the benchmark: " + waited.error());

  // Standard-error lines are pushed after whatever the progress lines put in the tail, so they end
  // the failure message.
  for (auto& line : meaningful_error_lines(display_text(error_bytes.bytes()))) {
    push_output_tail(context, std::move(line));
  }

  const int status = waited.value();
  // A child with no exit code counts as code -1, so it fails. Code 0 still gives false, silently,
  // when a cancel came.
  const int code = exit_code(status).value_or(-1);
  if (code == 0) return !cancelled(context);
  return report_failure(context, phase_failure_message(code, context.output_tail));
}

}  // namespace qorm
