// Shared pieces of the screen tests: a ready machine's script, answers held back until the test
// releases them, and short ways to click, read and photograph the page.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scripted_page.hpp"

namespace qorm::test {

inline const Json ready_report = {{"ok", true},
                                  {"groups", Json::array()},
                                  {"issues", Json::array()},
                                  {"diagnosis", nullptr},
                                  {"perfParanoid", nullptr}};

inline std::map<std::string, ScriptedAnswer> ready_machine() {
  return {
      {"installation_check",
       answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}})},
      {"environment", answer_with({{"projectRoot", "/home/u/bench"},
                                   {"qormAvailable", true},
                                   {"qormCompiled", true},
                                   {"qormBinary", "/home/u/bench/build/bin/qorm"}})},
      {"system_report", answer_with(ready_report)},
      {"frontend_ready", answer_with(nullptr)},
      {"start_run", answer_with("/home/u/bench/measurements/run")},
      {"cancel_run", answer_with(nullptr)},
      {"saved_results", answer_with(nullptr)},
  };
}

// Calls answered only when the test says so, in order: late answers for the race tokens.
struct HeldAnswers {
  std::shared_ptr<std::vector<Responder>> held = std::make_shared<std::vector<Responder>>();
  ScriptedAnswer answer() {
    auto kept = held;
    return [kept](const Json&, Responder respond) { kept->push_back(std::move(respond)); };
  }
  size_t count() const { return held->size(); }
  void release(size_t index, Json value) { (*held)[index](std::move(value)); }
};

// An answer given after `ms` milliseconds of the main loop, as a real command would.
inline ScriptedAnswer answer_later(Json value, unsigned ms) {
  return [value, ms](const Json&, Responder respond) {
    auto* pending = new std::pair<Responder, Json>(std::move(respond), value);
    g_timeout_add(
        ms,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<Responder, Json>*>(data);
          p->first(p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pending);
  };
}

inline std::string quoted(const std::string& text) {
  return Json(text).dump();
}

// Clicks the first shown button whose text (trimmed) is `label`, inside `scope`.
inline std::string click(ScriptedPage& page, const std::string& label,
                         const std::string& scope = "document") {
  return page.run("const b = [..." + scope +
                  ".querySelectorAll('button')].find((e) => "
                  "e.textContent.trim() === " +
                  quoted(label) +
                  " && e.getClientRects().length); if (!b) return 'missing'; b.click(); return ''");
}

inline std::string text_of(ScriptedPage& page, const std::string& selector) {
  return page.run("const e = document.querySelector(" + quoted(selector) +
                  "); return e ? e.textContent : '(none)'");
}

inline bool on_screen(ScriptedPage& page, const std::string& name) {
  return page.wait_for("document.querySelector('#app > *')?.dataset.screen === " + quoted(name));
}

// Waits until the page has made `count` calls of `command` (the machine may be slow).
inline bool wait_calls(ScriptedPage& page, const std::string& command, size_t count) {
  for (int i = 0; i < 100 && page.calls_of(command).size() < count; ++i)
    page.settle(std::chrono::milliseconds(100));
  return page.calls_of(command).size() == count;
}

inline void press_escape(ScriptedPage& page) {
  page.run(
      "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true,"
      " cancelable: true})); return ''");
}

// Saves a screenshot of the window beside the test binary, for people to look at.
inline void photograph(ScriptedPage& page, const std::string& name) {
  page.settle(std::chrono::milliseconds(450));
  std::filesystem::create_directories("screens");
  EXPECT_TRUE(page.screenshot("screens/" + name + ".png")) << name;
}

}  // namespace qorm::test
