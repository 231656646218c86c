// Which folder is the benchmark workspace, and the checkout the user chose to remember.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace qorm {

// The remembered checkout (process-wide, behind a read-write lock); empty until start-up.
std::optional<std::filesystem::path> remembered_workspace_root();

// Start-up: stores the remembered checkout, or none.
void set_remembered_workspace_root(std::optional<std::filesystem::path> root);

// Start-up: reads settings.json in the configuration folder and remembers the checkout it
// names (its root, when it names a sub-folder). A missing or unusable file remembers nothing.
void load_remembered_workspace_root(const std::filesystem::path& config_dir);

// Stores the checkout around `chosen` in settings.json, then remembers it; returns the root.
// Nothing changes when any step fails.
Result<std::filesystem::path> remember_workspace_root(const std::filesystem::path& config_dir,
                                                      const std::filesystem::path& chosen);

// The checkout named by QORM_ROOT (unless empty), else the remembered one, else the nearest one
// around the running program; none when there is none.
std::optional<std::filesystem::path> find_workspace_root();

// As find_workspace_root, then the nearest checkout around the working folder, then the
// working folder itself (or "." when even that is unknown). Always a folder.
std::filesystem::path workspace_root();

// QORM_BINARY when it is not empty and something exists there, else the program below
// workspace_root().
std::filesystem::path qorm_binary_path();

}  // namespace qorm
