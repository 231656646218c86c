// Calling one command through the real dispatch, as the page does, and waiting for its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "main/dispatch.hpp"

namespace qorm::testing {

// The command's answer, or an error when the name is unknown or no answer came within `limit`.
inline Result<Json> call_command(App& app, const std::string& name, Json args = Json::object(),
                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Result<Json>> answer;
  const bool known = invoke_handler(app, name, std::move(args), [&](Result<Json> result) {
    std::lock_guard lock(mutex);
    answer.emplace(std::move(result));
    answered.notify_all();
  });
  EXPECT_TRUE(known) << name;
  std::unique_lock lock(mutex);
  answered.wait_for(lock, limit, [&] { return answer.has_value(); });
  if (!answer) return fail("no answer within " + std::to_string(limit.count()) + " seconds");
  return std::move(*answer);
}

}  // namespace qorm::testing
