// Starting a child that can be stopped as a tree, and waiting for it.
#pragma once

#include <sys/types.h>

#include <optional>

#include "common/result.hpp"
#include "process/child_command.hpp"
#include "process/process_id_cell.hpp"

namespace qorm {

// A started child. The caller owns both read descriptors (close-on-exec) and must close them,
// for example by handing them to capture_output_tail.
struct StartedChild {
  pid_t pid = -1;
  // Holds pid until the child is reaped through poll_child_exit or wait_for_child.
  ProcessIdCell cell;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Starts the command with standard input at the null device, standard output and standard error
// on pipes, in a session of its own (start_new_session) and with only descriptors 0 to 2 open.
// Returns once the program runs; a failure (program missing, setsid refused, folder missing) is
// the operating system's error text, unchanged.
Result<StartedChild> start_stoppable_child(const ChildCommand& command);

// Non-blocking: the wait status once the child has exited (it is then reaped and its cell
// emptied), nothing while it runs, or the error of the wait itself.
Result<std::optional<int>> poll_child_exit(const StartedChild& child);

// Non-blocking: whether the child has exited, leaving it unreaped (its id stays reserved and its
// cell full until wait_for_child).
Result<bool> child_has_exited(pid_t pid);

// Blocks until the child exits, reaps it and empties its cell; the wait status.
Result<int> wait_for_child(const StartedChild& child);

// SIGKILL to the child itself while its cell still names it, that is before it is reaped; for
// the thread that owns the child.
void kill_unreaped_child(const StartedChild& child);

// Wait-status readers.
bool exited_successfully(int status);
std::optional<int> exit_code(int status);
std::optional<int> terminating_signal(int status);

}  // namespace qorm
