// What open_folder and open_website open: a folder that lies inside the benchmark workspace, or
// one of the project's fixed web addresses.
#include "main/open_targets.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "common/project_links.hpp"

namespace qorm {

namespace {

// The canonical form (absolute, links, "." and ".." resolved), or the operating-system error.
Result<std::filesystem::path> canonical_path(const std::string& path) {
  // realpath with a null buffer allocates its result with malloc, which the unique_ptr frees; it
  // fails (for example with ENOENT) when the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return fail(last_os_error());
  return std::filesystem::path(resolved.get());
}

// Compares whole path components rather than text: with root /home/a/ws, the folder /home/a/ws2
// fails because "ws2" differs from "ws", while the root itself counts as inside.
bool lies_inside(const std::filesystem::path& folder, const std::filesystem::path& root) {
  auto part = folder.begin();
  for (const auto& root_part : root) {
    if (root_part.empty()) continue;  // a trailing separator
    if (part == folder.end() || *part != root_part) return false;
    ++part;
  }
  return true;
}

}  // namespace

Status open_workspace_folder(std::string_view path, const std::filesystem::path& workspace_root,
                             const DesktopOpener& opener) {
  // Resolved before the containment check, so ".." parts and links cannot reach outside the
  // workspace.
  const auto folder = canonical_path(std::string(path));
  if (!folder) {
    return fail("Could not find the data folder " + display_text(path) + ": " + folder.error());
  }
  struct stat info {};
  if (::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail(display_path(*folder) + " is not a folder");
  }
  // The root is resolved the same way, so a workspace reached through a link compares against the
  // folder's resolved form.
  const auto root = canonical_path(workspace_root.string());
  if (!root) return fail("Could not verify the Qorm data folder: " + root.error());
  if (!lies_inside(*folder, *root)) {
    return fail("Only folders inside the selected Qorm workspace can be opened.");
  }
  // The resolved path is what is opened, not the text the page sent.
  const Status opened = open_with_desktop(folder->string(), opener);
  if (!opened) return fail("Could not open " + display_path(*folder) + ": " + opened.error());
  return {};
}

// The three keys match the site names in the command table's open_website shape.
std::optional<std::string_view> website_address(std::string_view key) {
  if (key == "qorm") return qorm_website_url;
  if (key == "memory") return memory_website_url;
  if (key == "talvikPellard") return talvik_pellard_url;
  return std::nullopt;
}

Status open_website(std::string_view key, const DesktopOpener& opener) {
  const auto address = website_address(key);
  if (!address) std::abort();  // the argument reader admits only the three keys
  const Status opened = open_with_desktop(*address, opener);
  if (!opened) return fail("Could not open " + std::string(*address) + ": " + opened.error());
  return {};
}

}  // namespace qorm
