// Reading the compiled-in configuration and resolving its permission into a grant table.
#include "desktop/app_config.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "common/app_identity.hpp"
#include "common/display_text.hpp"
#include "common/json.hpp"

namespace qorm {
namespace {

// Reports on standard error and aborts. The configuration is compiled in, so any shape it lacks is
// treated as a broken build, not as input to recover from.
[[noreturn]] void broken_config(const std::string& what) {
  std::fprintf(stderr, "the compiled-in configuration is broken: %s\n", what.c_str());
  std::abort();
}

// Reads a required string member. A missing key or a value of another type ends the process
// through broken_config; no default is returned.
std::string text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) broken_config(std::string("missing text ") + key);
  return it->get<std::string>();
}

// Reads a required array of strings, keeping their order. An empty array gives an empty list,
// while a missing key, a non-array or a single non-string item ends the process.
std::vector<std::string> texts_at(const Json& object, const char* key) {
  std::vector<std::string> texts;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) broken_config(std::string("missing list ") + key);
  for (const Json& item : *it) {
    if (!item.is_string()) broken_config(std::string("non-text in ") + key);
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// An optional setting: an absent key gives `fallback`, but a present key of the wrong kind ends
// the process. For bool the value must be a JSON boolean; for any other T it must be a JSON
// integer, so a width written as 800.0 is refused.
template <typename T>
T value_or(const Json& object, const char* key, T fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) broken_config(std::string("not a boolean: ") + key);
  } else {
    if (!it->is_number_integer()) broken_config(std::string("not an integer: ") + key);
  }
  return it->get<T>();
}

// Each default of WindowEntry is passed back as its own fallback. A window that names only label,
// url and title therefore stays 800 by 600, resizable and decorated.
WindowEntry window_entry_of(const Json& json) {
  WindowEntry entry;
  entry.label = text_at(json, "label");
  entry.url = text_at(json, "url");
  entry.title = text_at(json, "title");
  entry.width = value_or(json, "width", entry.width);
  entry.height = value_or(json, "height", entry.height);
  entry.min_width = value_or(json, "minWidth", entry.min_width);
  entry.min_height = value_or(json, "minHeight", entry.min_height);
  entry.create = value_or(json, "create", entry.create);
  entry.resizable = value_or(json, "resizable", entry.resizable);
  entry.decorations = value_or(json, "decorations", entry.decorations);
  entry.always_on_top = value_or(json, "alwaysOnTop", entry.always_on_top);
  entry.skip_taskbar = value_or(json, "skipTaskbar", entry.skip_taskbar);
  return entry;
}

// The application's manifest: for each command "allow-" and "deny-" with hyphens for
// underscores, each about that one command; plus the two event subscriptions.
std::vector<Permission> permission_manifest() {
  std::vector<Permission> manifest;
  for (const std::string& command : command_names()) {
    std::string name = command;
    std::replace(name.begin(), name.end(), '_', '-');
    // "build_qorm" yields "allow-build-qorm", allowing build_qorm, and "deny-build-qorm", denying
    // it; the lists hold the command name with its underscores.
    manifest.push_back({"allow-" + name, {command}, {}});
    manifest.push_back({"deny-" + name, {}, {command}});
  }
  // These two entries name calls that are not in command_names(), so the loop above does not
  // produce them.
  manifest.push_back({"event:allow-listen", {"plugin:event|listen"}, {}});
  manifest.push_back({"event:allow-unlisten", {"plugin:event|unlisten"}, {}});
  return manifest;
}

}  // namespace

// A function-local static, built once on first use. Its order sets the order of the manifest's
// entries.
const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = {
      "build_qorm",           "cancel_run",           "close_application",  "delete_run",
      "environment",          "export_encrypted_run", "frontend_ready",     "grant_counter_access",
      "import_encrypted_run", "install_qorm",         "installation_check", "list_runs",
      "load_metrics",         "locate_qorm",          "open_folder",        "open_website",
      "save_results",         "saved_results",        "start_run",          "system_report"};
  return names;
}

AppContext assemble_app_context(std::string_view config_json, const AssetTable& assets,
                                const unsigned char* icon_rgba) {
  // Unique-key parsing means a configuration that names a key twice in any object is refused,
  // rather than quietly taking the later value.
  auto parsed = parse_json_unique_keys(config_json);
  if (!parsed || !parsed->is_object()) broken_config("not a JSON object");
  const Json& config = *parsed;

  AppContext context;
  context.product_name = text_at(config, "productName");
  context.version = std::string(app_version);
  context.identifier = std::string(app_identifier);
  // Json::at throws on a missing member rather than going through broken_config.
  const Json& package = config.at("package");
  context.package_name = text_at(package, "name");
  context.package_description = text_at(package, "description");
  context.authors = texts_at(package, "authors");
  for (const Json& window : config.at("windows"))
    context.windows.push_back(window_entry_of(window));

  // Each directive's sources are read back by its key through texts_at, so every value must be a
  // list of strings. Directives keep the configuration's key order.
  for (auto& [name, sources] : config.at("security").at("csp").items())
    context.csp.push_back({name, texts_at(config.at("security").at("csp"), name.c_str())});

  context.permissions = permission_manifest();
  // std::map keeps commands sorted, which gives AppContext::grants its order by command name. The
  // set drops a window pattern that two capabilities both grant.
  std::map<std::string, std::set<std::string>> allowed;  // command -> window patterns
  for (const Json& capability : config.at("capabilities")) {
    std::vector<std::string> windows = texts_at(capability, "windows");
    // Denials reset with each capability, so a deny only cancels allows within the same
    // capability. If capability A lists allow-start-run and B lists deny-start-run, start_run
    // keeps A's windows.
    std::set<std::string> denied;
    std::vector<std::string> granted;
    for (const std::string& name : texts_at(capability, "permissions")) {
      auto it = std::find_if(context.permissions.begin(), context.permissions.end(),
                             [&](const Permission& p) { return p.name == name; });
      if (it == context.permissions.end()) broken_config("unknown permission " + name);
      granted.insert(granted.end(), it->allow.begin(), it->allow.end());
      denied.insert(it->deny.begin(), it->deny.end());
    }
    // Within one capability a deny wins whatever its position: "allow-x" listed after "deny-x"
    // still leaves x out.
    for (const std::string& command : granted)
      if (!denied.contains(command)) allowed[command].insert(windows.begin(), windows.end());
  }
  for (auto& [command, windows] : allowed)
    context.grants.push_back({command, std::vector<std::string>(windows.begin(), windows.end())});

  // Only pointers are kept, so the icon bytes and the asset table must outlive the context.
  context.icon_rgba = icon_rgba;
  context.assets = &assets;
  return context;
}

// Patterns are shell globs matched by fnmatch with no flags, so "*" admits any label. A command
// with no grant is refused for every window.
bool is_call_allowed(const AppContext& context, std::string_view label, std::string_view command) {
  // fnmatch needs NUL-terminated text, which a string_view does not promise.
  std::string label_text(label);
  for (const CommandGrant& grant : context.grants) {
    if (grant.command != command) continue;
    for (const std::string& pattern : grant.windows)
      if (fnmatch(pattern.c_str(), label_text.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + quoted_value(command) + " not allowed by ACL";
}

}  // namespace qorm
