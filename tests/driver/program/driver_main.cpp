// qorm-test-driver: the real command layer without windows, for tests. Reads one request per
// line on standard input, {"id":1,"cmd":"installation_check","args":{}}, and prints every
// answer, {"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}, and every
// event, {"event":"run:plan","payload":...}, as one JSON line on standard output. Requests
// with "shell" in place of "cmd" act as the desktop: {"id":2,"shell":"close_window",
// "label":"main"} and {"id":3,"shell":"request_exit","mainWindowOpen":false} answer whether
// the close or exit went ahead.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "dialogs/open_dialogs.hpp"
#include "main/close_protection.hpp"
#include "main/dispatch.hpp"
#include "main/startup.hpp"
#include "paths/config_dir.hpp"
#include "program/driver_shell.hpp"
#include "runner/run_control.hpp"

namespace qorm {
namespace {

struct Driver {
  DriverOutput output;
  CallLedger ledger;
  MainLoop loop;
  TaskRuntime tasks;
  DriverShell shell{output, loop, ledger};
  App app;

  explicit Driver(StartupState started, std::filesystem::path config_dir)
      : app{shell, started.run_state, started.setup_state, tasks, std::move(config_dir)} {}

  // Prints the answer of call `id`; a second answer to one call is a fault of the command layer.
  Responder responder(Json id) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [this, id = std::move(id), answered](Result<Json> result) {
      if (answered->exchange(true)) {
        std::fprintf(stderr, "qorm-test-driver: call %s answered twice\n",
                     json_compact(id).c_str());
        std::abort();
      }
      if (result) {
        output.line(Json{{"id", id}, {"ok", true}, {"value", *result}});
      } else {
        output.line(Json{{"id", id}, {"ok", false}, {"error", result.error()}});
      }
      ledger.answered();
    };
  }

  void handle(const std::string& line) {
    auto request = parse_json(line);
    Json id = request && request->is_object() && request->contains("id") ? (*request)["id"]
                                                                         : Json(nullptr);
    ledger.opened();
    Responder respond = responder(id);
    if (!request || !request->is_object() ||
        (!request->contains("shell") &&
         (!request->contains("cmd") || !(*request)["cmd"].is_string()))) {
      respond(fail("The request is not a JSON object with a command name in \"cmd\"."));
      return;
    }
    if (request->contains("shell")) {
      loop.post([this, request = *request, respond] { act_as_desktop(request, respond); });
      return;
    }
    std::string name = std::move((*request)["cmd"].get_ref<std::string&>());
    // Moved, not copied, as the desktop's bridge does.
    Json args = request->contains("args") ? std::move((*request)["args"]) : Json::object();
    // Calls reach the command layer on the main loop, as the desktop's do.
    loop.post([this, name, args = std::move(args), respond]() mutable {
      if (!invoke_handler(app, name, std::move(args), respond)) {
        respond(fail(command_not_found_text(name)));
      }
    });
  }

  // What the desktop does on its main thread when a window is closed or an exit is requested;
  // the answer tells whether the close or exit went ahead. The driver's only window is "main",
  // so a close that goes ahead leaves none and raises the exit request, as on the desktop.
  void act_as_desktop(const Json& request, const Responder& respond) {
    const std::string action =
        request["shell"].is_string() ? request["shell"].get<std::string>() : std::string();
    bool went_ahead = false;
    if (action == "close_window" && request.contains("label") && request["label"].is_string()) {
      const std::string label = request["label"];
      went_ahead = window_close_allowed(app, label);
      if (went_ahead && label == "main" && exit_allowed(app, false)) ledger.exit_requested(0);
    } else if (action == "request_exit") {
      went_ahead = exit_allowed(app, request.value("mainWindowOpen", false));
      if (went_ahead) ledger.exit_requested(0);
    } else {
      respond(fail("The shell request is not close_window with a label or request_exit."));
      return;
    }
    respond(Json(went_ahead));
  }

  void read_input() {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      handle(line);
    }
    ledger.input_ended();
  }
};

int run() {
  auto config_dir = app_config_dir();
  if (!config_dir) {
    std::fprintf(stderr, "%s\n", startup_failure_report(config_dir.error()).c_str());
    return 1;
  }
  auto started = start_up(*config_dir);
  if (!started) {
    std::fprintf(stderr, "%s\n", startup_failure_report(started.error()).c_str());
    return 1;
  }
  // Never destroyed: command tasks and detached workers may still use it as the process ends.
  auto* driver = new Driver(std::move(started).value(), *config_dir);
  std::thread([driver] { driver->read_input(); }).detach();
  int exit_code = driver->ledger.wait_until_done(stop_open_dialogs);
  // A run still going when the input ends is stopped first, its output kept, as the program
  // does on close: no benchmark is left running and its record is settled.
  if (driver->app.run_state->running->load()) {
    auto stopped = cancel_run_blocking(*driver->app.run_state, false);
    if (!stopped) {
      std::fprintf(stderr, "qorm-test-driver: %s\n", stopped.error().c_str());
      if (exit_code == 0) exit_code = 1;
    }
  }
  std::fflush(stdout);
  // Ends without running destructors under threads that may still be working.
  std::_Exit(exit_code);
}

}  // namespace
}  // namespace qorm

int main() {
  return qorm::run();
}
