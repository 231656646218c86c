// What open_folder and open_website open: a folder that lies inside the benchmark workspace, or
// one of the project's fixed web addresses.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "main/desktop_opener.hpp"

namespace qorm {

// Opens `path` (relative paths from the working folder) when its canonical form is a folder
// inside the canonical `workspace_root`, compared component by component.
Status open_workspace_folder(std::string_view path, const std::filesystem::path& workspace_root,
                             const DesktopOpener& opener = {});

// The address behind a website key ("qorm", "memory", "talvikPellard"), none for any other.
std::optional<std::string_view> website_address(std::string_view key);

// Opens the address behind the key; the key must be one of the three.
Status open_website(std::string_view key, const DesktopOpener& opener = {});

}  // namespace qorm
