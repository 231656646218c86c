// The single entry point for the page's command calls.
#pragma once

#include <functional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "main/app.hpp"

namespace qorm {

// Delivers the answer of one call; called exactly once, from any thread.
using Responder = std::function<void(Result<Json>)>;

// Called on the main thread. Runs an inline command before returning, or starts a task that
// answers later, and returns true; returns false (without answering) for a name that is not
// one of the commands, which the caller then answers itself.
bool invoke_handler(App& app, std::string name, Json args, Responder respond);

// The caller's answer to a name invoke_handler does not know.
std::string command_not_found_text(const std::string& name);

}  // namespace qorm
