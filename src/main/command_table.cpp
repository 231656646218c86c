// The command table: every command's name, run mode, argument shape and body, in one place.
#include "main/command_table.hpp"

#include <array>

#include "main/command_bodies.hpp"

namespace qorm {

namespace {

constexpr std::array<std::string_view, 3> site_names = {"qorm", "memory", "talvikPellard"};
// read_arguments accepts a choice as a string or as an object such as {"quick": null}, and either
// way the body sees only the name.
constexpr std::array<std::string_view, 2> mode_names = {"quick", "full"};
constexpr std::array<std::string_view, 3> tier_names = {"lite", "standard", "detailed"};

// Shapes fill ArgShape's fields in order (key, kind, optional, choices, secret); fields left out
// keep their defaults, so {"path", ArgKind::text} is a required, non-secret text.
constexpr std::array<ArgShape, 1> open_folder_args = {{{"path", ArgKind::text}}};
constexpr std::array<ArgShape, 1> open_website_args = {
    {{"site", ArgKind::choice, false, site_names}}};
// mode and livePlot must be present, while tier and stamp may be absent or null and are then left
// out of the read arguments.
constexpr std::array<ArgShape, 4> start_run_args = {{
    {"mode", ArgKind::choice, false, mode_names},
    {"tier", ArgKind::choice, true, tier_names},
    {"livePlot", ArgKind::boolean},
    {"stamp", ArgKind::text, true},
}};
// An absent or null discardOutput leaves no value at all rather than reading as false.
constexpr std::array<ArgShape, 1> cancel_run_args = {{{"discardOutput", ArgKind::boolean, true}}};
// Shared by load_metrics, delete_run and saved_results.
constexpr std::array<ArgShape, 1> folder_args = {{{"folder", ArgKind::text}}};
// All four are optional; offset must be a non-negative integer, so -1 or 2.5 fails the reading.
constexpr std::array<ArgShape, 4> list_runs_args = {{
    {"offset", ArgKind::count, true},
    {"query", ArgKind::text, true},
    {"mode", ArgKind::text, true},
    {"status", ArgKind::text, true},
}};
constexpr std::array<ArgShape, 3> save_results_args = {{
    {"folder", ArgKind::text},
    {"png", ArgKind::text},
    {"scale", ArgKind::number},
}};
// The {} leaves choices empty so that the last field can mark the password as secret: it is zeroed
// in the page's JSON once read and never quoted in an error text.
constexpr std::array<ArgShape, 2> export_encrypted_run_args = {{
    {"folder", ArgKind::text},
    {"password", ArgKind::text, false, {}, true},
}};
constexpr std::array<ArgShape, 1> import_encrypted_run_args = {{
    {"password", ArgKind::text, false, {}, true},
}};

using enum CommandMode;

// close_application is a task because it blocks for up to both shutdown waits. Only cancel_run
// supplies its own blocking failure text: if the blocking job fails with "pool stopped", the
// answer is "The cancellation task could not finish: pool stopped".
const std::array<CommandEntry, 20> commands = {{
    {"close_application", task, {}, close_application_command},
    {"open_folder", inline_on_main, open_folder_args, open_folder_command},
    {"open_website", task, open_website_args, open_website_command},
    {"installation_check", task, {}, installation_check_command},
    {"environment", blocking_task, {}, environment_command},
    {"locate_qorm", task, {}, locate_qorm_command},
    {"install_qorm", task, {}, install_qorm_command},
    {"build_qorm", task, {}, build_qorm_command},
    {"system_report", blocking_task, {}, system_report_command},
    {"grant_counter_access", task, {}, grant_counter_access_command},
    {"start_run", task, start_run_args, start_run_command},
    {"cancel_run", blocking_task, cancel_run_args, cancel_run_command,
     "The cancellation task could not finish: {}"},
    {"load_metrics", task, folder_args, load_metrics_command},
    {"list_runs", task, list_runs_args, list_runs_command},
    {"delete_run", task, folder_args, delete_run_command},
    {"save_results", task, save_results_args, save_results_command},
    {"saved_results", task, folder_args, saved_results_command},
    {"export_encrypted_run", task, export_encrypted_run_args, export_encrypted_run_command},
    {"import_encrypted_run", task, import_encrypted_run_args, import_encrypted_run_command},
    {"frontend_ready", inline_on_main, {}, frontend_ready_command},
}};

}  // namespace

// The span views the file's static array, so it stays valid for the whole run.
std::span<const CommandEntry> command_table() {
  return commands;
}

// A linear scan that returns the first entry with the name, as a pointer into the static array.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : commands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace qorm
