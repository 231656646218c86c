// qorm-grant-probe SETTING [SYSCTL...]: runs the counter grant once against the setting file
// SETTING (and the given sysctl candidates) and prints "ok " and the record's JSON, or "error "
// and the error text. Tests run it as an unprivileged user, since the grant as root never asks;
// QORM_GRANT_PROBE_SECONDS, when set, shortens the time pkexec is given.
// qorm-grant-probe --command held|running|closing: calls the grant_counter_access command through
// the dispatch while the workspace is taken that way, and prints its answer the same way.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "main/counter_grant.hpp"
#include "main/dispatch.hpp"
#include "main/system_report_json.hpp"

namespace {

class SilentShell : public qorm::Shell {
 public:
  void emit(std::string_view, const qorm::Json&) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override {}
};

std::string command_while_taken(std::string_view taken) {
  SilentShell shell;
  qorm::TaskRuntime tasks;
  auto run_state = std::make_shared<qorm::RunState>();
  qorm::App app{shell, run_state, std::make_shared<qorm::SetupState>(run_state), tasks, {}};
  std::optional<qorm::WorkspaceGuard> guard;
  if (taken == "held") guard.emplace(qorm::begin_workspace_operation(*run_state).value());
  if (taken == "running") run_state->running->store(true);
  if (taken == "closing") run_state->closing.store(true);
  std::promise<qorm::Result<qorm::Json>> answer;
  qorm::invoke_handler(
      app, "grant_counter_access", qorm::Json::object(),
      [&](qorm::Result<qorm::Json> result) { answer.set_value(std::move(result)); });
  const auto result = answer.get_future().get();
  return result ? "ok " + qorm::json_compact(*result) : "error " + result.error();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qorm-grant-probe SETTING [SYSCTL...]\n");
    return 2;
  }
  std::string line;
  if (std::string_view(argv[1]) == "--command" && argc == 3) {
    line = command_while_taken(argv[2]);
  } else {
    qorm::CounterGrantSetup setup;
    setup.setting = argv[1];
    if (argc > 2) {
      setup.sysctl_candidates.clear();
      for (int i = 2; i < argc; ++i) setup.sysctl_candidates.emplace_back(argv[i]);
    }
    if (const char* seconds = std::getenv("QORM_GRANT_PROBE_SECONDS")) {
      setup.time_limit_seconds = std::atoi(seconds);
    }
    const auto access = qorm::grant_counter_access(setup);
    line = access ? "ok " + qorm::json_compact(qorm::counter_access_json(*access))
                  : "error " + access.error();
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
