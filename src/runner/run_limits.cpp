// The time limits of a run in one record, so that tests can shorten the long ones.
#include "runner/run_limits.hpp"

#include <mutex>

namespace qorm {

namespace {

std::mutex limits_mutex;
RunLimits current_limits;

}  // namespace

RunLimits run_limits() {
  std::lock_guard lock(limits_mutex);
  return current_limits;
}

void set_run_limits(const RunLimits& limits) {
  std::lock_guard lock(limits_mutex);
  current_limits = limits;
}

}  // namespace qorm
