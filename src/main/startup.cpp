// The window-free steps of the start-up hook.
#include "main/startup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"
#include "paths/folders.hpp"
#include "paths/workspace.hpp"
#include "runner/run_record.hpp"

namespace qorm {

namespace {

// Opens the lock file without truncating it and takes the exclusive lock without waiting.
Result<int> lock_single_instance(const std::filesystem::path& config_dir) {
  std::filesystem::path path = config_dir / lock_file_name;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(last_os_error());
  if (Status locked = take_instance_lock(fd); !locked) {
    ::close(fd);
    return locked.take_error();
  }
  return fd;
}

}  // namespace

Status take_instance_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Only a lock held elsewhere means another instance; anything else is the system's error.
    if (errno == EWOULDBLOCK) return fail(already_open_text);
    return fail(last_os_error());
  }
  return {};
}

Result<StartupState> start_up(const std::filesystem::path& config_dir) {
  // The system's own error for the folder that could not be made ("File exists" for a file in
  // its place), not a library's guess at one.
  if (Status made = create_folder_with_parents(config_dir); !made) return made.take_error();

  auto lock = lock_single_instance(config_dir);
  if (!lock) return lock.take_error();

  StartupState state;
  state.lock_fd = *lock;

  // A missing or unusable settings file, or a folder that is no longer a checkout, simply
  // leaves no remembered checkout.
  load_remembered_workspace_root(config_dir);

  state.run_state = std::make_shared<RunState>();
  state.setup_state = std::make_shared<SetupState>(state.run_state);

  // Runs an earlier process left "running" can no longer finish; their outcome is not needed.
  if (auto root = find_workspace_root()) mark_interrupted_runs(*root);
  return state;
}

std::string startup_failure_report(const std::string& error) {
  return "Failed to setup app: error encountered during setup hook: " + error;
}

}  // namespace qorm
