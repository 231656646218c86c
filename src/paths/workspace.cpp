// Which folder is the benchmark workspace, and the checkout the user chose to remember.
#include "paths/workspace.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/display_text.hpp"
#include "paths/atomic_write.hpp"
#include "paths/checkout.hpp"
#include "paths/folders.hpp"
#include "paths/running_program.hpp"
#include "paths/settings.hpp"

namespace qorm {

namespace {

// Guards remembered_root: readers take it shared, and set_remembered_workspace_root takes it
// exclusively.
std::shared_mutex remembered_mutex;
std::optional<std::filesystem::path> remembered_root;

// A variable set but empty counts as unset: the path "" would name the working folder.
std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> remembered_checkout() {
  std::shared_lock lock(remembered_mutex);
  // A stored root that is no longer a checkout is passed over but stays stored; it is checked
  // again on each call.
  if (remembered_root && is_checkout(*remembered_root)) return remembered_root;
  return std::nullopt;
}

// The path itself, then each ancestor, nearest first, up to the file-system root.
std::optional<std::filesystem::path> nearest_checkout(std::filesystem::path candidate) {
  for (;;) {
    if (is_checkout(candidate)) return candidate;
    std::filesystem::path parent = candidate.parent_path();
    // parent.empty() ends the climb for a relative path, whose last parent is empty rather than
    // itself; "/" ends an absolute one.
    if (parent == candidate || parent.empty()) return std::nullopt;
    candidate = std::move(parent);
  }
}

std::optional<std::filesystem::path> working_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error || folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> remembered_workspace_root() {
  std::shared_lock lock(remembered_mutex);
  return remembered_root;
}

void set_remembered_workspace_root(std::optional<std::filesystem::path> root) {
  std::unique_lock lock(remembered_mutex);
  remembered_root = std::move(root);
}

void load_remembered_workspace_root(const std::filesystem::path& config_dir) {
  const Settings settings = read_settings(config_dir / settings_file_name);
  std::optional<std::filesystem::path> root;
  // checkout_root_of canonicalises and climbs, so a remembered sub-folder such as root/build/bin
  // becomes the root; a path in no checkout stores none, replacing any earlier value.
  if (settings.qorm_root) root = checkout_root_of(*settings.qorm_root);
  set_remembered_workspace_root(std::move(root));
}

Result<std::filesystem::path> remember_workspace_root(const std::filesystem::path& config_dir,
                                                      const std::filesystem::path& chosen) {
  const auto root = checkout_root_of(chosen);
  if (!root) {
    return fail(display_path(chosen) +
                " is not inside a Qorm checkout. Select the checkout or one of its folders, "
                "such as build or build/bin.");
  }
  // The steps run folder, text, file, memory: any failure returns before
  // set_remembered_workspace_root, so the in-memory root changes only once the file is written.
  if (Status made = create_folder_with_parents(config_dir); !made) {
    return fail("Could not save the Qorm folder in " + display_path(config_dir) + ": " +
                made.error());
  }
  Result<std::string> text = settings_file_text(*root);
  // A root that is not valid UTF-8 fails here, before anything is written.
  if (!text) return text.take_error();
  if (Status written = write_file_atomically(config_dir / settings_file_name, *text); !written) {
    return written.take_error();
  }
  set_remembered_workspace_root(*root);
  return *root;
}

std::optional<std::filesystem::path> find_workspace_root() {
  // QORM_ROOT is used exactly as given, not canonicalised.
  if (auto named = environment_path("QORM_ROOT"); named && is_checkout(*named)) return named;
  // The order is QORM_ROOT, then the remembered checkout, then the nearest checkout around the
  // running program; a QORM_ROOT that is not a checkout falls through to the next.
  if (auto remembered = remembered_checkout()) return remembered;
  if (auto program = running_program_path()) {
    if (auto found = nearest_checkout(*program)) return found;
  }
  return std::nullopt;
}

std::filesystem::path workspace_root() {
  if (auto found = find_workspace_root()) return *found;
  const auto working = working_folder();
  // Reached only when no checkout is found and the working folder cannot be read.
  if (!working) return ".";
  if (auto found = nearest_checkout(*working)) return *found;
  return *working;
}

std::filesystem::path qorm_binary_path() {
  if (auto named = environment_path("QORM_BINARY")) {
    struct stat info {};
    // stat follows links, so a dangling QORM_BINARY link falls back to the default; an existing
    // file that is not executable is still returned.
    if (::stat(named->c_str(), &info) == 0) return *named;
  }
  // For example, with the workspace /src/qorm this gives /src/qorm/build/bin/qorm.
  return default_binary_path(workspace_root());
}

}  // namespace qorm
