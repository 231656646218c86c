// A shell without windows that records every event, for tests of the run code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/shell.hpp"

namespace qorm::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingShell : public Shell {
 public:
  void emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(RecordedEvent{std::string(event), payload});
      changed_.notify_all();
    }
    if (after_emit_) after_emit_(RecordedEvent{std::string(event), payload});
  }
  // Runs `work` on the emitting thread after each event is recorded, before emit returns: a test
  // acts at a precise point of a run. Set it before anything emits.
  void set_after_emit(std::function<void(const RecordedEvent&)> work) {
    after_emit_ = std::move(work);
  }
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override {}

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> found;
    for (auto& event : events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
  // Waits until an event with one of `names` has arrived; false after `limit`.
  bool wait_for_any(std::initializer_list<std::string_view> names,
                    std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& event : events_) {
        for (const auto name : names) {
          if (event.name == name) return true;
        }
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::function<void(const RecordedEvent&)> after_emit_;
};

}  // namespace qorm::testing
