// What stops the export of a run part-way: the run's cancel flag and the export's deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

namespace qorm {

// The failure of every export step that was stopped part-way.
inline constexpr std::string_view export_cancelled_text = "Export cancelled.";

struct ExportStop {
  const std::atomic<bool>* cancel = nullptr;
  std::chrono::steady_clock::time_point deadline;

  // The cancel flag is read first, then the monotonic clock.
  bool reached() const { return cancel->load() || std::chrono::steady_clock::now() >= deadline; }
};

}  // namespace qorm
