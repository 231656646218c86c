// The bodies of the 20 commands, one function each, grouped by subject in their own files.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "main/app.hpp"
#include "main/arguments.hpp"

namespace qorm {

// Windows and the desktop (app_commands.cpp).
Result<Json> frontend_ready_command(App& app, CommandArgs& args);
Result<Json> close_application_command(App& app, CommandArgs& args);
Result<Json> open_folder_command(App& app, CommandArgs& args);
Result<Json> open_website_command(App& app, CommandArgs& args);

// Where the checkout is and whether it is built (installation_command_bodies.cpp).
Result<Json> installation_check_command(App& app, CommandArgs& args);
Result<Json> environment_command(App& app, CommandArgs& args);

// Saved runs: figures, the run list and deletion (saved_run_commands.cpp).
Result<Json> load_metrics_command(App& app, CommandArgs& args);
Result<Json> list_runs_command(App& app, CommandArgs& args);
Result<Json> delete_run_command(App& app, CommandArgs& args);

// Starting and cancelling a benchmark run (run_commands.cpp).
Result<Json> start_run_command(App& app, CommandArgs& args);
Result<Json> cancel_run_command(App& app, CommandArgs& args);

// Choosing, cloning and building the checkout (setup_commands.cpp).
Result<Json> locate_qorm_command(App& app, CommandArgs& args);
Result<Json> install_qorm_command(App& app, CommandArgs& args);
Result<Json> build_qorm_command(App& app, CommandArgs& args);

// The system check and the counter grant (system_commands.cpp).
Result<Json> system_report_command(App& app, CommandArgs& args);
Result<Json> grant_counter_access_command(App& app, CommandArgs& args);

// The results capture and the encrypted archives (archive_commands.cpp).
Result<Json> save_results_command(App& app, CommandArgs& args);
Result<Json> saved_results_command(App& app, CommandArgs& args);
Result<Json> export_encrypted_run_command(App& app, CommandArgs& args);
Result<Json> import_encrypted_run_command(App& app, CommandArgs& args);

}  // namespace qorm
