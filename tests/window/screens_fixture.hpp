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

// A saved run as a row of `list_runs`: a complete full run of the lite tier in
// measurements/`name`, stamped `stamp`, whose card shows `peak_gbs`, 90 ns and a score of 70.
inline Json saved_run_row(const std::string& name, const std::string& stamp,
                          double peak_gbs = 30.0) {
  return {{"folder", "/home/u/bench/measurements/" + name},
          {"name", name},
          {"mode", "full"},
          {"tier", "lite"},
          {"status", "complete"},
          {"complete", true},
          {"curveComplete", true},
          {"hasData", true},
          {"localStamp", stamp},
          {"recordedAt", nullptr},
          {"peakBandwidthGbs", peak_gbs},
          {"unloadedLatencyNs", 90.0},
          {"qormScore", 70.0},
          {"ratioCount", 3}};
}

// Row `index` of a list of saved runs: run-<index>, stamped 1 December at 10:<index>.
inline Json saved_run_row(int index, double peak_gbs = 30.0) {
  const std::string n = std::to_string(index);
  return saved_run_row("run-" + n,
                       "2026-12-01T10-" + std::string(index < 10 ? "0" : "") + n + "-00", peak_gbs);
}

// The answer of `list_runs` when `rows` are all the runs there are.
inline Json runs_page(const Json& rows) {
  return {{"runs", rows}, {"total", rows.size()}, {"nextOffset", nullptr}};
}

// The answer of `list_runs` for `count` saved runs, rows 0 to count - 1, in one page.
inline Json saved_runs_page(int count) {
  Json rows = Json::array();
  for (int i = 0; i < count; ++i) rows.push_back(saved_run_row(i));
  return runs_page(rows);
}

// What `load_metrics` answers for a complete full run saved in `directory` with one curve, all
// reads, from 90 ns unloaded to its peak of 31 GB/s at 150 ns; its score is 70.
inline Json one_curve_summary(const std::string& directory) {
  return {{"directory", directory},
          {"theoreticalGbs", 40.0},
          {"unloadedLatencyNs", 90.0},
          {"peakBandwidthGbs", 31.0},
          {"peakBandwidthRatio", 100},
          {"peakSustainedGbs", 25.0},
          {"ratioCount", 1},
          {"qormScore", 70.0},
          {"ratioPeaks",
           {{{"ratio", 100},
             {"bandwidthGbs", 31.0},
             {"latencyNs", 150.0},
             {"fullLoadBandwidthGbs", 31.0}}}},
          {"curves", {{{"ratio", 100}, {"points", {{1.0, 90.0}, {31.0, 150.0}}}}}}};
}

// Three curves as a full run draws them: all reads with 40 points, half reads, all writes.
inline Json three_curves() {
  Json points = Json::array();
  for (int i = 0; i < 40; ++i) points.push_back({1.0 + i * 0.9, 90.0 + i * 3});
  return {{{"ratio", 100}, {"points", points}},
          {{"ratio", 50}, {"points", {{1.0, 95.0}, {20.0, 150.0}, {30.0, 210.0}}}},
          {{"ratio", 0}, {"points", {{1.0, 99.0}, {18.0, 240.0}}}}};
}

// What `load_metrics` answers for a complete full run saved in `directory` with `three_curves`,
// peaking at 37.2 GB/s, with a score of 71.25.
inline Json three_curve_summary(const std::string& directory) {
  return {{"directory", directory},   {"theoreticalGbs", 40.0},    {"unloadedLatencyNs", 91.4},
          {"peakBandwidthGbs", 37.2}, {"peakBandwidthRatio", 100}, {"peakSustainedGbs", 30.0},
          {"ratioCount", 3},          {"qormScore", 71.25},        {"ratioPeaks", Json::array()},
          {"curves", three_curves()}};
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

inline void open_history(ScriptedPage& page) {
  page.run("document.querySelector('.history-link').click(); return ''");
  ASSERT_TRUE(on_screen(page, "history"));
}

// Opens the results of the first saved run through the history.
inline void open_saved_results(ScriptedPage& page) {
  open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  click(page, "View results");
  ASSERT_TRUE(on_screen(page, "results"));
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
