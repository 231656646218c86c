// The compiled-in configuration: identity, window entry, permission, icon, and the page's links.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/app_identity.hpp"
#include "common/project_links.hpp"
#include "desktop/embedded_app.hpp"

namespace qorm {
namespace {

TEST(AppConfig, IdentityAndTheSingleWindowEntry) {
  AppContext context = build_app_context();
  EXPECT_EQ(context.product_name, "Qorm Benchmark");
  EXPECT_EQ(context.version, "1.0.0-beta");
  EXPECT_EQ(context.identifier, app_identifier);
  EXPECT_EQ(context.package_name, "qorm-gui");
  EXPECT_EQ(context.package_description, "Graphical front-end for the Qorm memory benchmark");
  EXPECT_EQ(context.authors, std::vector<std::string>{"Talvik"});
  // Exactly one window entry, the main window. The other labels below, such as splash, are not
  // among the entries.
  ASSERT_EQ(context.windows.size(), 1u);
  const WindowEntry& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Qorm Benchmark");
  EXPECT_EQ(main.width, 1120);
  EXPECT_EQ(main.height, 760);
  EXPECT_EQ(main.min_width, 760);
  EXPECT_EQ(main.min_height, 540);
  EXPECT_FALSE(main.create);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.skip_taskbar);
}

TEST(AppConfig, ManifestHasAnAllowAndADenyPermissionPerCommand) {
  AppContext context = build_app_context();
  // 20 commands, each with one allow and one deny permission, give the 40 counted below.
  // Permissions named "event:" are skipped.
  ASSERT_EQ(command_names().size(), 20u);
  int own = 0;
  for (const Permission& p : context.permissions) {
    if (p.name.starts_with("event:")) continue;
    ++own;
    // Every permission of the app's own names exactly one command, either in allow or in deny.
    EXPECT_EQ(p.allow.size() + p.deny.size(), 1u) << p.name;
  }
  EXPECT_EQ(own, 40);
  // Returns an empty Permission for an unknown name, so a missing entry fails the comparisons
  // against empty lists.
  auto find = [&](const std::string& name) {
    for (const Permission& p : context.permissions)
      if (p.name == name) return p;
    return Permission{};
  };
  EXPECT_EQ(find("allow-start-run").allow, std::vector<std::string>{"start_run"});
  EXPECT_EQ(find("deny-locate-qorm").deny, std::vector<std::string>{"locate_qorm"});
}

TEST(AppConfig, MainAloneMayCallExactlyTheTwentyTwoGrants) {
  AppContext context = build_app_context();
  // The 20 commands plus the event plugin's listen and unlisten, in this order. The vector
  // comparison fails on any reordering as well as on an addition.
  std::vector<std::string> expected = {
      "build_qorm",     "cancel_run",           "close_application",
      "delete_run",     "environment",          "export_encrypted_run",
      "frontend_ready", "grant_counter_access", "import_encrypted_run",
      "install_qorm",   "installation_check",   "list_runs",
      "load_metrics",   "locate_qorm",          "open_folder",
      "open_website",   "plugin:event|listen",  "plugin:event|unlisten",
      "save_results",   "saved_results",        "start_run",
      "system_report"};
  std::vector<std::string> granted;
  for (const CommandGrant& grant : context.grants) {
    granted.push_back(grant.command);
    // Every grant names "main" as its only window.
    EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << grant.command;
  }
  EXPECT_EQ(granted, expected);

  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "frontend_ready", true},
      {"main", "plugin:event|listen", true},
      {"main", "start_run", true},
      {"splash", "start_run", false},
      {"splash", "frontend_ready", false},
      {"splash", "plugin:event|listen", false},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:event|emit", false},
      {"main", "Start_Run", false},
      {"main2", "start_run", false},
      {"", "start_run", false},
      {"main", "", false},
  };
  // Labels and commands must match exactly: a differing case, "main2", empty strings and plugin
  // commands not in the grants are all refused.
  for (const Case& c : cases)
    EXPECT_EQ(is_call_allowed(context, c.label, c.command), c.allowed)
        << c.label << " " << c.command;
  EXPECT_EQ(not_allowed_text("start_run"), "Command start_run not allowed by ACL");
  // 10 << 20 is 10485760 characters. The message keeps the first 200, followed by an ellipsis.
  EXPECT_EQ(not_allowed_text(std::string(10 << 20, 'c')),
            "Command " + std::string(200, 'c') + "\u2026 not allowed by ACL");
}

TEST(AppConfig, DefaultIconIsOpaqueAndDrawnInTheProductBlue) {
  AppContext context = build_app_context();
  ASSERT_NE(context.icon_rgba, nullptr);
  int blue = 0, light = 0;
  // The icon is 32 by 32 RGBA, four bytes per pixel, and every alpha byte must be 255.
  for (int i = 0; i < 32 * 32; ++i) {
    const unsigned char* px = context.icon_rgba + 4 * i;
    EXPECT_EQ(px[3], 255) << "pixel " << i;
    // One exact colour must fill over half of the 1024 pixels. Pixels with every channel above 200
    // count as the light artwork.
    if (px[0] == 0x12 && px[1] == 0x4f && px[2] == 0x98) ++blue;
    if (px[0] > 200 && px[1] > 200 && px[2] > 200) ++light;
  }
  EXPECT_GT(blue, 32 * 32 / 2);  // the field
  EXPECT_GT(light, 20);          // the white artwork
}

std::string source_file(const std::string& relative) {
  // A missing file reads as an empty string, so every find below then fails instead of crashing.
  std::ifstream in(std::string(QORM_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AppConfig, PageLinksAndVersionMatchTheShellsConstants) {
  std::string index = source_file("ui/index.html");
  EXPECT_NE(index.find("href=\"" + std::string(qorm_website_url) + "\""), std::string::npos);
  EXPECT_NE(index.find("href=\"" + std::string(memory_website_url) + "\""), std::string::npos);
  EXPECT_NE(index.find("href=\"" + std::string(talvik_pellard_url) + "\""), std::string::npos);
  EXPECT_NE(index.find(">memory.talvik.example</a>"), std::string::npos);
  EXPECT_NE(index.find(">v" + std::string(app_version) + "<"), std::string::npos);
  // Styles reach the page only through its style sheet: the policy admits no inline style.
  EXPECT_EQ(index.find("style="), std::string::npos);
  EXPECT_EQ(index.find("<style"), std::string::npos);
}

}  // namespace
}  // namespace qorm
