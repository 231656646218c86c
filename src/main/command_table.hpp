// The 20 commands: name, how they run, the arguments they read and the body that answers.
#pragma once

#include <span>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "main/app.hpp"
#include "main/arguments.hpp"

namespace qorm {

enum class CommandMode {
  inline_on_main,  // runs inside invoke_handler on the main thread
  task,            // runs as a task on the worker pool
  blocking_task,   // a task that hands its body to the blocking pool and waits for it
};

using CommandBody = Result<Json> (*)(App& app, CommandArgs& args);

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgShape> args;
  CommandBody body;
  // For a blocking body: the error when the blocking job cannot finish, "{}" standing for the
  // runtime's description; empty means that description alone.
  std::string_view blocking_failure = {};
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive match; null for any other name.
const CommandEntry* find_command(std::string_view name);

}  // namespace qorm
