// Picks a command by name, reads its arguments and runs it inline, as a task or with its body
// on the blocking pool; every call it accepts is answered exactly once.
#include "main/dispatch.hpp"

#include <exception>
#include <utility>

#include "common/display_text.hpp"
#include "main/command_table.hpp"

namespace qorm {

namespace {

std::string blocking_failure_text(const CommandEntry& entry, const std::string& description) {
  std::string text(entry.blocking_failure);
  auto placeholder = text.find("{}");
  if (placeholder == std::string::npos) return description;
  return text.replace(placeholder, 2, description);
}

Result<Json> run_body(App& app, const CommandEntry& entry, CommandArgs& args) {
  try {
    return entry.body(app, args);
  } catch (const std::exception& error) {
    // Bodies report failures as values; this only keeps a stray exception from leaving a call
    // unanswered or taking a runtime thread down.
    return fail("The command " + std::string(entry.name) +
                " ended with an unexpected error: " + error.what());
  }
}

Result<Json> run_command(App& app, const CommandEntry& entry, Json& raw_args) {
  auto args = read_arguments(entry.name, entry.args, raw_args);
  if (!args) return args.take_error();
  if (entry.mode != CommandMode::blocking_task) return run_body(app, entry, *args);
  auto finished = app.tasks.run_blocking<Result<Json>>([&] { return run_body(app, entry, *args); });
  if (!finished) return fail(blocking_failure_text(entry, finished.error()));
  return std::move(finished).value();
}

}  // namespace

bool invoke_handler(App& app, std::string name, Json args, Responder respond) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::inline_on_main) {
    respond(run_command(app, *entry, args));
    return true;
  }
  // The task owns the call; the dispatcher never awaits it.
  Status started = app.tasks.spawn([&app, entry, args = std::move(args), respond]() mutable {
    respond(run_command(app, *entry, args));
  });
  if (!started) respond(fail("The command " + name + " could not start: " + started.error()));
  return true;
}

std::string command_not_found_text(const std::string& name) {
  return "Command " + quoted_value(name) + " not found";
}

}  // namespace qorm
