// The checkout setup commands: choose an existing checkout, clone one into a chosen folder (or
// adopt the checkout found there), and build the known one.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/display_text.hpp"
#include "main/command_bodies.hpp"
#include "paths/checkout.hpp"
#include "paths/checkout_link.hpp"
#include "paths/config_dir.hpp"
#include "paths/workspace.hpp"
#include "runner/run_record.hpp"
#include "setup/repository_address.hpp"
#include "setup/setup_events.hpp"
#include "setup/setup_workers.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

constexpr const char* confirm_title = "Use this Qorm checkout?";
constexpr const char* superuser_text =
    "Compile or download Qorm as a regular user. Reopen the app with administrator rights only "
    "when the measurement backend requires them.";
constexpr const char* no_checkout_text = "Choose or install a Qorm checkout first.";

// The path's control and invisible format characters are shown escaped: a line feed in a folder
// name would otherwise add lines of its own to the question, and a direction override would make
// it name another path than the one that is built and run.
std::string trust_question(const fs::path& root) {
  return "Qorm will compile and run code from " + escaped_controls(root.native()) +
         ". Only choose a checkout you trust.";
}

// Asks whether to use `root`; on OK links it into the checkout and remembers it. Null when the
// user did not confirm; else the remembered root.
Result<std::optional<fs::path>> confirm_and_remember(App& app, const fs::path& root) {
  auto confirmed = app.shell.confirm(confirm_title, trust_question(root));
  if (!confirmed) return confirmed.take_error();
  if (!*confirmed) return std::optional<fs::path>();
  if (auto linked = link_gui_into_checkout(root); !linked) return linked.take_error();
  auto config_dir = app_config_dir();
  if (!config_dir) return config_dir.take_error();
  auto remembered = remember_workspace_root(*config_dir, root);
  if (!remembered) return remembered.take_error();
  return std::optional<fs::path>(*remembered);
}

}  // namespace

Result<Json> locate_qorm_command(App& app, CommandArgs&) {
  auto guard = begin_workspace_operation(*app.run_state);
  if (!guard) return guard.take_error();
  auto chosen = app.shell.choose_folder("Choose the Qorm folder");
  if (!chosen) return chosen.take_error();
  if (!*chosen) return Json(nullptr);
  const auto root = checkout_root_of(**chosen);
  if (!root) {
    return fail(display_text(**chosen) +
                " is not inside a Qorm checkout. Select the checkout or one of its folders, such "
                "as build or build/bin.");
  }
  auto remembered = confirm_and_remember(app, *root);
  if (!remembered) return remembered.take_error();
  if (!*remembered) return Json(nullptr);
  mark_interrupted_runs(**remembered);
  return Json(display_path(**remembered));
}

Result<Json> install_qorm_command(App& app, CommandArgs&) {
  if (::geteuid() == 0) return fail(superuser_text);
  auto guard = begin_workspace_operation(*app.setup_state->run_state);
  if (!guard) return guard.take_error();
  auto chosen = app.shell.choose_folder("Choose where to install Qorm");
  if (!chosen) return chosen.take_error();
  if (!*chosen) return Json(nullptr);
  const fs::path folder(**chosen);

  if (const auto existing = checkout_root_of(folder)) {
    auto remembered = confirm_and_remember(app, *existing);
    if (!remembered) return remembered.take_error();
    if (!*remembered) return Json(nullptr);
    emit_setup_done(app.shell, "clone", **remembered);
    return Json(display_path(**remembered));
  }

  std::string address = repository_address();
  // Named after the address without its user information, so no credential ends up in a folder
  // name the page shows.
  const fs::path destination = folder / clone_folder_name(address);
  std::error_code error;
  if (fs::exists(destination, error)) {
    return fail(display_path(destination) +
                " already exists. Choose it with \u2018Locate existing Qorm\u2019 or select "
                "another destination.");
  }
  guard->release();
  auto config_dir = app_config_dir();
  if (!config_dir) return config_dir.take_error();
  if (auto begun = begin_setup(*app.setup_state); !begun) return begun.take_error();
  CloneWorkerInput input;
  input.shell = &app.shell;
  input.address = std::move(address);
  input.destination = destination;
  input.config_dir = *config_dir;
  input.setup = app.setup_state;
  if (auto started = start_clone_worker(std::move(input)); !started) {
    return started.take_error();
  }
  return Json(display_path(destination));
}

Result<Json> build_qorm_command(App& app, CommandArgs&) {
  if (::geteuid() == 0) return fail(superuser_text);
  const auto root = find_workspace_root();
  if (!root) return fail(no_checkout_text);
  if (auto begun = begin_setup(*app.setup_state); !begun) return begun.take_error();
  BuildWorkerInput input;
  input.shell = &app.shell;
  input.root = *root;
  input.setup = app.setup_state;
  input.address = repository_address();
  if (auto started = start_build_worker(std::move(input)); !started) return started.take_error();
  return Json(display_path(*root));
}

}  // namespace qorm
