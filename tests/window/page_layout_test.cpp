// The page's layout measured in the real view: the enlarged-chart sheet, the widths of the
// question dialogs, the results chart taking the room its screen leaves, the legend beside the
// plot, and the rules each window width and height brings.
#include <gtest/gtest.h>

#include "screens_fixture.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using namespace test;

const std::string full_name = "measuring_gui_full_2026-12-01T10-00-00";

Json saved_run() {
  return saved_run_row(full_name, "2026-12-01T10-00-00", 37.2);
}

std::map<std::string, ScriptedAnswer> saved_run_script() {
  auto script = ready_machine();
  script["list_runs"] = answer_with(runs_page(Json::array({saved_run()})));
  script["load_metrics"] =
      answer_with(three_curve_summary("/home/u/bench/measurements/" + full_name));
  return script;
}

void open_results(ScriptedPage& page) {
  ASSERT_TRUE(on_screen(page, "home"));
  open_saved_results(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-slot svg.chart .chart-curve')"));
}

// Resizes the window and waits until the page has the new size and the chart is drawn for it.
void resize(ScriptedPage& page, int width, int height) {
  page.resize(width, height);
  ASSERT_TRUE(page.wait_for("innerWidth === " + std::to_string(width) +
                            " && innerHeight === " + std::to_string(height)))
      << page.run("return innerWidth + 'x' + innerHeight");
  page.settle(300ms);
}

// A box as "left top right bottom", rounded to whole pixels.
std::string box_of(ScriptedPage& page, const std::string& selector) {
  return page.run("const r = document.querySelector(" + quoted(selector) +
                  ").getBoundingClientRect();"
                  "return [r.left, r.top, r.right, r.bottom].map(Math.round).join(' ')");
}

std::string style_of(ScriptedPage& page, const std::string& selector, const std::string& property) {
  return page.run("const e = document.querySelector(" + quoted(selector) +
                  "); return e ? getComputedStyle(e)[" + quoted(property) + "] : '(none)'");
}

// Asks for reduced motion as a user does, and starts the page again so that its styles follow.
void reduce_motion(ScriptedPage& page) {
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  ASSERT_TRUE(page.wait_for("matchMedia('(prefers-reduced-motion: reduce)').matches"));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(on_screen(page, "home"));
  ASSERT_EQ(page.run("return getComputedStyle(document.querySelector('#app > .screen'))"
                     ".transitionDuration"),
            "0.00001s");
}

struct SheetCase {
  int width, height;
  const char* sheet;  // the sheet's box in the window: left top right bottom
};

void PrintTo(const SheetCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height;
}

// One window size per process: a process has one X server.
class PageSheet : public ::testing::TestWithParam<SheetCase> {};

TEST_P(PageSheet, TheEnlargedChartFillsTheWindowAndTakesTheFocus) {
  const SheetCase& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ScriptedPage page(saved_run_script(), c.width, c.height);
  ASSERT_TRUE(page.ok());
  open_results(page);
  const std::string on_screen_width =
      page.run("return String(document.querySelector('.chart-slot svg.chart').chartSize.width)");
  click(page, "Enlarge");
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-sheet svg.chart .chart-curve')"));
  photograph(page, "sheet-" + size);

  EXPECT_EQ(box_of(page, ".chart-sheet"), c.sheet);
  EXPECT_EQ(style_of(page, ".chart-sheet", "padding"), "20px 24px 18px");
  EXPECT_EQ(style_of(page, ".sheet-overlay", "backgroundColor"), "rgba(11, 15, 20, 0.44)");
  EXPECT_EQ(page.run("return document.getAnimations().filter((a) => a.animationName === "
                     "'sheet-in').map((a) => a.effect.getComputedTiming().duration).join()"),
            "180");
  // The enlarged drawing fills the sheet beside its legend: wider than the screen's chart.
  const int enlarged = std::stoi(
      page.run("return String(document.querySelector('.chart-sheet svg.chart').chartSize.width)"));
  EXPECT_GT(enlarged, std::stoi(on_screen_width));
  EXPECT_EQ(page.run("const slot = document.querySelector('.chart-sheet .chart-slot');"
                     "const size = slot.querySelector('svg.chart').chartSize;"
                     "return [slot.offsetWidth - size.width, slot.offsetHeight - size.height]"
                     ".join()"),
            "0,0");
  // The focus is on the chart, ready for the arrow keys; no hint bubble covers it.
  EXPECT_EQ(page.run("return String(document.activeElement === "
                     "document.querySelector('.chart-sheet svg.chart'))"),
            "true");
  EXPECT_EQ(page.run("return String(document.querySelectorAll('.hint-bubble').length)"), "0");
  EXPECT_EQ(text_of(page, ".chart-sheet .chart-keyboard-readout"),
            "All reads · point 1 of 40 · 1.0 GB/s · 90 ns");
  // Closed, it gives the focus back to the button that opened it.
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.chart-sheet')"));
  EXPECT_EQ(page.run("return document.activeElement.textContent"), "Enlarge");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageSheet,
                         ::testing::Values(SheetCase{1280, 800, "28 22 1252 776"},
                                           SheetCase{760, 540, "12 12 748 528"}),
                         [](const auto& info) {
                           return "Window" + std::to_string(info.param.width) + "by" +
                                  std::to_string(info.param.height);
                         });

TEST(PageLayout, SheetsShowAtOnceUnderReducedMotion) {
  ScriptedPage page(saved_run_script(), 1280, 800);
  ASSERT_TRUE(page.ok());
  reduce_motion(page);
  open_results(page);
  click(page, "Enlarge");
  ASSERT_TRUE(page.wait_for("document.querySelector('.chart-sheet svg.chart')"));
  // The fade is cut to nothing and the scrim and the sheet stand fully drawn.
  ASSERT_TRUE(page.wait_for("document.getAnimations().every((a) => a.playState === 'finished')"));
  EXPECT_EQ(style_of(page, ".sheet-overlay", "opacity"), "1");
  EXPECT_EQ(style_of(page, ".chart-sheet", "opacity"), "1");
  EXPECT_EQ(style_of(page, ".sheet-overlay", "backgroundColor"), "rgba(11, 15, 20, 0.44)");
}

// The width of the dialog and how its buttons stand: "natural, right" when each keeps its own
// width and the last ends at the dialog's inner right edge, "stretched" when they fill the row.
const char* dialog_report = R"(
  await Promise.all(document.getAnimations().map((a) => a.finished));
  const modal = document.querySelector(SELECTOR);
  const box = modal.getBoundingClientRect();
  const inner = box.right - parseFloat(getComputedStyle(modal).paddingRight);
  const buttons = [...modal.querySelectorAll('.modal-actions > .btn')];
  const row = buttons[0].parentElement.getBoundingClientRect();
  const used = buttons.reduce((sum, b) => sum + b.getBoundingClientRect().width, 0)
    + 10 * (buttons.length - 1);
  const last = buttons[buttons.length - 1].getBoundingClientRect();
  const stand = Math.abs(used - row.width) < 1 ? 'stretched'
    : Math.abs(last.right - inner) < 1 ? 'natural, right' : 'natural, elsewhere';
  return Math.round(box.width) + ' ' + stand;
)";

std::string dialog(ScriptedPage& page, const std::string& selector) {
  std::string body = dialog_report;
  body.replace(body.find("SELECTOR"), 8, quoted(selector));
  return page.run(body);
}

TEST(PageLayout, QuestionDialogsHaveTheirOwnWidthsAndButtonRows) {
  auto script = saved_run_script();
  script["installation_check"] =
      answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/home/u/bench"}});
  script["build_qorm"] = answer_with("/home/u/bench");
  ScriptedPage page(script, 1280, 800);
  ASSERT_TRUE(page.ok());

  // The setup error over the setup choice.
  ASSERT_TRUE(on_screen(page, "build"));
  ASSERT_TRUE(wait_calls(page, "build_qorm", 1));
  ASSERT_TRUE(page.wait_for("true", 300ms));
  page.emit("setup:failed", "make: *** [Makefile:12: build/obj/a.o] Error 1");
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-error')"));
  photograph(page, "setup-error-1280x800");
  EXPECT_EQ(dialog(page, ".setup-error"), "430 natural, right");

  // The delete question over the history, and the close question beside them for comparison.
  page.set("installation_check",
           answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/home/u/bench"}}));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.history-link').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  page.run("document.querySelector('.run-card button.btn-danger').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  photograph(page, "delete-question-1280x800");
  EXPECT_EQ(dialog(page, ".delete-dialog"), "460 natural, right");
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.delete-dialog')"));
  page.emit("app:close-requested", nullptr);
  ASSERT_TRUE(page.wait_for("document.querySelector('.close-dialog')"));
  EXPECT_EQ(dialog(page, ".close-dialog"), "430 stretched");

  // In a window 560 px wide or less the buttons of every row stretch.
  press_escape(page);
  ASSERT_TRUE(page.wait_for("!document.querySelector('.close-dialog')"));
  resize(page, 540, 700);
  page.run("document.querySelector('.run-card button.btn-danger').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelector('.delete-dialog')"));
  EXPECT_EQ(dialog(page, ".delete-dialog"), "460 stretched");
}

TEST(PageLayout, TheResultsChartTakesTheRoomItsScreenLeaves) {
  ScriptedPage page(saved_run_script(), 1280, 800);
  ASSERT_TRUE(page.ok());
  open_results(page);
  photograph(page, "results-1280x800");
  // The chart card ends where the screen area's inner margin starts, and the drawing has the
  // slot's whole height: well above its 200 px minimum.
  const std::string fill =
      "const app = document.getElementById('app');"
      "const inner = app.getBoundingClientRect().bottom"
      "  - parseFloat(getComputedStyle(app).paddingBottom);"
      "const card = document.querySelector('.results-screen .chart-card').getBoundingClientRect();"
      "const slot = document.querySelector('.chart-slot');"
      "const size = slot.querySelector('svg.chart').chartSize;"
      "return [Math.round(inner - card.bottom),"
      "  slot.offsetWidth === size.width && slot.offsetHeight === size.height,"
      "  size.height].join(' ')";
  const auto fills = [&](int min_height) {
    const std::string report = page.run(fill);
    const int height = std::stoi(report.substr(report.rfind(' ') + 1));
    EXPECT_EQ(report.substr(0, report.rfind(' ')), "0 true") << report;
    EXPECT_GE(height, min_height) << report;
    return height;
  };
  const int at_800 = fills(240);
  // A taller window gives the chart the height it adds.
  resize(page, 1280, 900);
  EXPECT_NEAR(fills(at_800 + 90), at_800 + 100, 1);
  // A window 560 px high or less has no room to spare: the chart keeps its minimum, and never
  // grows beyond 220 px there.
  resize(page, 1280, 540);
  EXPECT_EQ(page.run("const slot = document.querySelector('.chart-slot');"
                     "return [slot.offsetHeight, slot.querySelector('svg.chart').chartSize.height,"
                     " getComputedStyle(slot.parentElement).maxHeight].join(' ')"),
            "200 200 220px");
}

TEST(PageLayout, TheCaptureKeepsTheChartAtTheHeightItWasDrawnFor) {
  ScriptedPage page(saved_run_script(), 1280, 800, &part_pages);
  ASSERT_TRUE(page.ok());
  open_results(page);
  // The capture's copy of the screen, laid out in the page as the image lays it out: the slot
  // keeps the size of the drawing in it (the copy has no data table and no keyboard line, whose
  // room the chart card would otherwise take).
  EXPECT_EQ(page.run("const { container } = window.parts.captureLayout("
                     "  document.querySelector('.results-screen'));"
                     "container.style.position = 'fixed'; container.style.left = '-9000px';"
                     "document.body.append(container);"
                     "const slot = container.querySelector('.chart-slot');"
                     "const drawn = slot.querySelector('svg.chart').viewBox.baseVal;"
                     "const report = [slot.offsetWidth - drawn.width,"
                     "  slot.offsetHeight - drawn.height].join();"
                     "container.remove(); return report"),
            "0,0");
}

TEST(PageLayout, TheLegendBarSpansThePlotWithItsLabelsBesideIt) {
  ScriptedPage page(saved_run_script(), 1280, 800);
  ASSERT_TRUE(page.ok());
  open_results(page);
  // The bar from 18 px below the slot's top to 50 px above its bottom, where the drawing's plot
  // runs from 20 to 56; the labels inside the legend column and clear of the other label.
  const std::string report =
      "const slot = document.querySelector('.chart-slot').getBoundingClientRect();"
      "const legend = document.querySelector('.chart-card .chart-legend');"
      "const column = legend.getBoundingClientRect();"
      "const bar = legend.querySelector('.legend-bar').getBoundingClientRect();"
      "const dark = legend.querySelector('.legend-dark').getBoundingClientRect();"
      "const light = legend.querySelector('.legend-light').getBoundingClientRect();"
      "const inside = (r) => r.left >= column.left - 0.5 && r.right <= column.right + 0.5;"
      "return [Math.round(bar.top - slot.top), Math.round(slot.bottom - bar.bottom),"
      "  Math.round(column.width), inside(dark) && inside(light), dark.bottom < light.top,"
      "  Math.round(dark.top - bar.top), Math.round(bar.bottom - light.bottom)].join(' ')";
  EXPECT_EQ(page.run(report), "18 50 74 true true 0 0");
  resize(page, 780, 700);
  EXPECT_EQ(page.run(report), "18 50 55 true true 0 0");
}

TEST(PageLayout, ResultsFollowTheWindowWidth) {
  ScriptedPage page(saved_run_script(), 1280, 800);
  ASSERT_TRUE(page.ok());
  open_results(page);
  // The score column's width, the score's size, whether the score stands above its tiles and
  // whether the actions stand under the heading.
  const std::string report =
      "const score = document.querySelector('.score-panel').getBoundingClientRect();"
      "const headline = document.querySelector('.headline').getBoundingClientRect();"
      "const tiles = document.querySelector('.headline .tiles').getBoundingClientRect();"
      "const heading = document.querySelector('.results-screen h1').getBoundingClientRect();"
      "const actions = document.querySelector('.results-actions').getBoundingClientRect();"
      "return [score.width === headline.width ? 'full width' : Math.round(score.width),"
      "  getComputedStyle(document.querySelector('.score-value')).fontSize,"
      "  tiles.top >= score.bottom ? 'score above' : 'score beside',"
      "  actions.top >= heading.bottom ? 'actions under' : 'actions beside'].join(', ')";
  struct Case {
    int width;
    const char* expected;
  } cases[] = {
      {1280, "300, 48px, score beside, actions beside"},
      {1000, "250, 44px, score beside, actions beside"},
      {900, "250, 44px, score beside, actions beside"},
      {800, "full width, 40px, score above, actions under"},
      {560, "full width, 38px, score above, actions under"},
  };
  for (const Case& c : cases) {
    resize(page, c.width, 800);
    EXPECT_EQ(page.run(report), c.expected) << c.width;
    if (c.width == 900 || c.width == 800) photograph(page, "results-" + std::to_string(c.width));
  }
}

TEST(PageLayout, HistoryColumnsStackInANarrowWindow) {
  auto script = ready_machine();
  Json quick =
      saved_run_row("measuring_gui_quick_2026-12-02T10-00-00", "2026-12-02T10-00-00", 37.2);
  quick["mode"] = "quick";
  quick["tier"] = nullptr;
  script["list_runs"] = answer_with(runs_page(Json::array({saved_run(), quick})));
  ScriptedPage page(script, 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.history-link').click(); return ''");
  ASSERT_TRUE(page.wait_for("document.querySelectorAll('.history-column').length === 2"));
  const std::string columns =
      "const [a, b] = [...document.querySelectorAll('.history-column')]"
      "  .map((c) => c.getBoundingClientRect());"
      "return b.top >= a.bottom ? 'one above the other' : 'side by side'";
  EXPECT_EQ(page.run(columns), "side by side");
  resize(page, 780, 800);
  EXPECT_EQ(page.run(columns), "one above the other");
}

TEST(PageLayout, RunningScreenFollowsTheWindowSize) {
  ScriptedPage page(ready_machine(), 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  // Home's system card: its controls in a row beside the status, stacked when narrow.
  const std::string controls =
      "return getComputedStyle(document.querySelector('.system-controls')).flexDirection";
  ASSERT_TRUE(page.wait_for("document.querySelector('.system-controls')"));
  EXPECT_EQ(page.run(controls), "row");
  resize(page, 540, 800);
  EXPECT_EQ(page.run(controls), "column");

  resize(page, 1280, 800);
  page.run("document.querySelector('.mode-quick').click(); return ''");
  ASSERT_TRUE(on_screen(page, "running"));
  // The percentage's size; each fact's label over or beside its value, and the facts' spacing.
  const std::string report =
      "const fact = document.querySelectorAll('.run-fact');"
      "const label = fact[0].querySelector('.run-fact-label').getBoundingClientRect();"
      "const value = fact[0].querySelector('.run-fact-value').getBoundingClientRect();"
      "return [getComputedStyle(document.querySelector('.run-percent')).fontSize,"
      "  value.top >= label.bottom ? 'label over value' : 'label beside value',"
      "  Math.round(fact[1].getBoundingClientRect().left - fact[0].getBoundingClientRect().right)"
      "].join(', ')";
  struct Case {
    int width, height;
    const char* expected;
  } cases[] = {
      {1280, 800, "32px, label over value, 28"},
      {560, 800, "26px, label over value, 28"},
      {1280, 680, "32px, label beside value, 18"},
  };
  for (const Case& c : cases) {
    resize(page, c.width, c.height);
    EXPECT_EQ(page.run(report), c.expected) << c.width << "x" << c.height;
  }
}

TEST(PageLayout, TheSmallestHeightHidesTheTierNote) {
  ScriptedPage page(ready_machine(), 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(on_screen(page, "tier"));
  // The note is shown on one system only; the test puts it where that system has it.
  page.run(
      "const note = document.createElement('p'); note.className = 'small muted tier-note';"
      "note.textContent = 'A note.'; document.querySelector('.tier-cards').after(note);"
      "return ''");
  const std::string shown =
      "return String(document.querySelector('.tier-note')"
      ".getClientRects().length > 0)";
  EXPECT_EQ(page.run(shown), "true");
  resize(page, 1280, 540);
  EXPECT_EQ(page.run(shown), "false");
}

TEST(PageLayout, LinkArrowsStayStillUnderReducedMotion) {
  ScriptedPage page(ready_machine(), 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(on_screen(page, "home"));
  // The pointer over the history link shifts its arrow, unless motion is reduced.
  const std::string centre =
      "const r = document.querySelector('.history-link').getBoundingClientRect();"
      "return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2)";
  const std::string transform =
      "getComputedStyle(document.querySelector('.history-link .arrow')).transform";
  const std::string hovered = "document.querySelector('.history-link').matches(':hover')";
  page.xdotool("mousemove --window " + page.x_window() + " " + page.run(centre));
  ASSERT_TRUE(page.wait_for(hovered));
  EXPECT_TRUE(page.wait_for(transform + " === 'matrix(1, 0, 0, 1, 3, 0)'"))
      << page.run("return " + transform);

  // Motion reduced from the page's start (a running page does not restyle on the change).
  page.xdotool("mousemove --window " + page.x_window() + " 5 5");
  reduce_motion(page);
  page.xdotool("mousemove --window " + page.x_window() + " " + page.run(centre));
  ASSERT_TRUE(page.wait_for(hovered));
  page.settle(200ms);
  EXPECT_EQ(page.run("return " + transform), "none");
}

}  // namespace
}  // namespace qorm
