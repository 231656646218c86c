// The compiled-in application configuration: identity, the window entry, the policy, the
// permission.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/asset_response.hpp"
#include "desktop/asset_table.hpp"

namespace qorm {

// A window as the configuration describes it; keys it does not name keep these defaults.
struct WindowEntry {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool create = true;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// One resolved grant: a command and the window-label patterns that may call it.
struct CommandGrant {
  std::string command;
  std::vector<std::string> windows;
};

// A named permission of the application's manifest.
struct Permission {
  std::string name;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::vector<std::string> authors;
  std::vector<WindowEntry> windows;
  std::vector<CspDirective> csp;
  std::vector<Permission> permissions;       // the application's own manifest
  std::vector<CommandGrant> grants;          // ordered by command name
  const unsigned char* icon_rgba = nullptr;  // 32 x 32, RGBA rows top to bottom
  const AssetTable* assets = nullptr;
};

// The 20 commands of the page, by name.
const std::vector<std::string>& command_names();

// Builds the context from the configuration text, the asset table and the window icon. The
// configuration is the program's own compiled-in data: text that does not parse, or that grants
// a permission nobody defines, is a broken build and ends the process.
AppContext assemble_app_context(std::string_view config_json, const AssetTable& assets,
                                const unsigned char* icon_rgba);

// Whether the window labelled `label` may call `command`.
bool is_call_allowed(const AppContext& context, std::string_view label, std::string_view command);

// The refusal of a call that the permission does not admit.
std::string not_allowed_text(std::string_view command);

}  // namespace qorm
