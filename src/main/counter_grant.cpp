// Lowering the kernel's performance-counter setting to 0: directly as root, else through pkexec
// and the system's sysctl tool.
#include "main/counter_grant.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "process/timed_run.hpp"

namespace qorm {

namespace {

// Appended to the texts that send the user to a terminal, putting the command on its own indented
// line.
const std::string terminal_command_line = std::string("\n  ") + counter_access_command;

// Used only when the effective user is root; writes the target level followed by a newline.
// O_CLOEXEC keeps the descriptor out of any child the program starts.
Status write_setting(const std::filesystem::path& setting) {
  const std::string level = std::to_string(counter_access_target) + "\n";
  const int fd = ::open(setting.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0666);
  Status written;
  if (fd < 0) {
    written = fail(last_os_error());
  } else {
    ssize_t result;
    // Retried only when a signal interrupts the call; a short write is not retried but reported as
    // EIO.
    do {
      result = ::write(fd, level.data(), level.size());
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      written = fail(last_os_error());
    } else if (static_cast<size_t>(result) != level.size()) {
      written = fail(os_error_text(EIO));
    }
    // A close error is kept only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && written.ok()) written = fail(last_os_error());
  }
  if (!written) return fail("Could not write " + display_path(setting) + ": " + written.error());
  return {};
}

// stat follows links, so a link to a regular file also counts; candidates are tried in list order.
std::optional<std::filesystem::path> find_sysctl(const CounterGrantSetup& setup) {
  for (const auto& candidate : setup.sysctl_candidates) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return candidate;
  }
  return std::nullopt;
}

// sysctl is looked up before pkexec, so a missing sysctl is reported even when pkexec is missing
// too.
Status ask_pkexec(const CounterGrantSetup& setup) {
  const auto sysctl = find_sysctl(setup);
  if (!sysctl) return fail("The system sysctl tool could not be found.");
  // Started by the exact path that was found, so no other file can run in its place.
  const auto pkexec = find_pkexec();
  if (!pkexec) {
    return fail("This machine has no pkexec, so the setting has to be changed from a terminal:" +
                terminal_command_line);
  }

  ChildCommand command;
  command.program = pkexec->string();
  command.args = {sysctl->string(), "-w",
                  "kernel.perf_event_paranoid=" + std::to_string(counter_access_target)};
  // Blocks while pkexec waits for the user's answer, for up to time_limit_seconds (120 by
  // default).
  const auto ran = run_with_timeout(command, setup.time_limit_seconds);
  if (!ran) return fail("Could not ask for permission: " + ran.error());

  const auto code = exit_code(ran->status);
  if (code == 0) return {};
  // pkexec exits with 126 when the user dismisses the authentication dialog.
  if (code == 126) {
    return fail(
        "The permission request was dismissed, so nothing was changed. Try again, or run the "
        "command yourself from a terminal.");
  }
  if (code == 127) {
    // pkexec also answers 127 when it could not obtain the authorisation at all.
    return fail(
        "The permission could not be obtained, or the privilege helper could not run "
        "'sysctl'. Run this from a terminal instead:" +
        terminal_command_line);
  }
  // Any other non-zero status, such as sysctl itself refusing the write.
  return fail("The setting could not be changed. Run this from a terminal instead:" +
              terminal_command_line);
}

}  // namespace

// After a successful change the setting is read again, so the answer reports what the kernel now
// holds rather than the value that was asked for.
Result<CounterAccess> grant_counter_access(const CounterGrantSetup& setup) {
  const Status changed = ::geteuid() == 0 ? write_setting(setup.setting) : ask_pkexec(setup);
  if (!changed) return changed.take_error();
  return counter_access_status(setup.setting);
}

}  // namespace qorm
