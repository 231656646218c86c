// The process-wide run state shared by the commands, the close handlers and the run workers,
// and the workspace guard that keeps commands that read or change the checkout apart.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "process/process_id_cell.hpp"

namespace qorm {

// A value behind its own lock, held only to read, replace or empty it.
template <typename T>
class Slot {
 public:
  void store(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  // Empties the slot only while it still holds `expected`; tells whether it did.
  bool clear_if(const T& expected) {
    std::lock_guard lock(mutex_);
    if (!value_ || !(*value_ == expected)) return false;
    value_.reset();
    return true;
  }
  // Runs `work` on the held value under the lock; for the rare caller that must act on the
  // value before anyone may replace it (stopping the setup child's tree).
  template <typename Work>
  auto with_lock(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(value_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// One per process, created at start-up with every flag clear and every slot empty.
struct RunState {
  // Workers keep their own handles to these two, so they outlive the record if need be.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // The workspace lock: set while a command holds the workspace guard. A flag and not a mutex
  // because the guard is only ever tried, may be held across dialogs and may be released on
  // another thread than the one that took it.
  std::shared_ptr<std::atomic<bool>> workspace_held = std::make_shared<std::atomic<bool>>(false);
  // The benchmark child of the current phase.
  Slot<ProcessIdCell> child;
  // The folder of the current run.
  Slot<std::filesystem::path> run_folder;
  // The folder of a cancelled run whose output is being deleted; the run list leaves it out.
  Slot<std::filesystem::path> discard_folder;
  std::atomic<bool> setup_active{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> discard_output{false};
};

// Holds the workspace lock until it is dropped or released; movable to another thread.
class WorkspaceGuard {
 public:
  explicit WorkspaceGuard(std::shared_ptr<std::atomic<bool>> held) : held_(std::move(held)) {}
  WorkspaceGuard(WorkspaceGuard&& other) noexcept : held_(std::move(other.held_)) {}
  WorkspaceGuard& operator=(WorkspaceGuard&& other) noexcept {
    if (this != &other) {
      release();
      held_ = std::move(other.held_);
    }
    return *this;
  }
  WorkspaceGuard(const WorkspaceGuard&) = delete;
  WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;
  ~WorkspaceGuard() { release(); }

  // Lets the workspace go before the guard's end of scope; harmless when repeated.
  void release();

 private:
  std::shared_ptr<std::atomic<bool>> held_;
};

inline constexpr const char* workspace_held_text =
    "Another workspace operation is still in progress. Try again when it finishes.";
inline constexpr const char* workspace_active_text =
    "Wait for the current benchmark or setup operation to finish before changing the workspace.";

// Never waits: the guard, or one of the two refusals above with every field left unchanged.
Result<WorkspaceGuard> begin_workspace_operation(RunState& state);

// A run or a setup is active, or a command holds the guard. The closing flag does not count.
bool is_workspace_busy(RunState& state);

}  // namespace qorm
