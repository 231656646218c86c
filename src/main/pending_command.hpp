// The answer of a command whose body is not part of this build yet: a clear error, never a
// pretended success.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qorm {

inline Result<Json> not_available_yet(std::string_view what) {
  return fail(std::string(what) + " is not available yet.");
}

}  // namespace qorm
