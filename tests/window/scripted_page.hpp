// The program's real main page in a real view, with a command layer the test scripts: each
// command answers as the test says, every call is recorded, and the test emits events. Commands
// that take the workspace guard are refused as the program refuses them: while another holds it,
// and while a run or a setup is active.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop/app_config.hpp"
#include "desktop/asset_table.hpp"
#include "desktop/events.hpp"
#include "desktop/ipc.hpp"
#include "desktop/windows.hpp"
#include "scripted_workspace.hpp"
#include "x_display.hpp"

namespace qorm {
// The program's page with its dialogs, hints and chart on window.parts (pages/parts.js).
extern const AssetTable part_pages;
}  // namespace qorm

namespace qorm::test {

// Answers one call; a command that is not in the script is answered "Command {} not found".
using ScriptedAnswer = std::function<void(const Json& args, Responder respond)>;

ScriptedAnswer answer_with(Json value);
ScriptedAnswer fail_with(std::string text);
ScriptedAnswer never_answer();

struct RecordedCall {
  std::string name;
  Json args;
};

class ScriptedPage {
 public:
  // Opens the main window with the program's own assets (or `assets`) at the given size and
  // waits until the page has loaded. Check ok() before use.
  explicit ScriptedPage(std::map<std::string, ScriptedAnswer> script, int width = 1120,
                        int height = 760, const AssetTable* assets = nullptr, bool visible = true);
  ~ScriptedPage();

  bool ok() const { return view_ != nullptr; }
  WebKitWebView* view() const { return view_; }
  const std::string& x_window() const { return x_window_; }

  void set(const std::string& command, ScriptedAnswer answer) { script_[command] = answer; }
  // Loads the page afresh (a new page life); the recorded calls start over with it.
  bool reload();
  // Runs an async function body in the page and returns its result as text.
  std::string run(const std::string& body);
  // Turns the main loop until the expression is true in the page (or `limit` passes).
  bool wait_for(const std::string& expression,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Lets the main loop run for a while.
  void settle(std::chrono::milliseconds time);
  void emit(const std::string& event, const Json& payload);
  // The calls of a command so far.
  std::vector<Json> calls_of(const std::string& command) const;
  // Resizes the window (the X window, as a user would).
  void resize(int width, int height);
  // How many toplevel windows the process has (a page must never open one).
  int toplevel_count() const;
  // Saves a screenshot of the window at `png_path`.
  bool screenshot(const std::string& png_path);
  // Sends keys or pointer actions through the X server, e.g. "key Tab", "mousemove 40 40
  // click 3"; the loop runs meanwhile.
  void xdotool(const std::string& arguments);

 private:
  bool wait_loaded();
  static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  PrivateDisplay display_;
  AppContext context_;
  std::unique_ptr<WindowRegistry> windows_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<IpcBridge> ipc_;
  std::map<std::string, ScriptedAnswer> script_;
  ScriptedWorkspace workspace_;
  std::vector<RecordedCall> calls_;
  WebKitWebView* view_ = nullptr;
  std::string x_window_;
  int loads_ = 0;
};

}  // namespace qorm::test
