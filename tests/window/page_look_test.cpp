// The program's own splash page and waiting screen as drawn in a real view: nothing moves or waits
// under reduced motion, and the waiting screens follow the window's width and height. Figures and
// their units keep their faces on every screen at every window size.
#include <gtest/gtest.h>

#include "desktop/embedded_app.hpp"
#include "desktop/events.hpp"
#include "desktop/ipc.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/web_view.hpp"
#include "desktop/windows.hpp"
#include "page_script.hpp"
#include "screens_fixture.hpp"
#include "x_display.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;

using test::in_page;
using test::spin_until;

// The desktop, the program's real assets and a window maker, with animations turned off as a
// user asking for reduced motion does. The main page's calls stay unanswered, so it keeps its
// waiting screen.
struct PageLook : ::testing::Test {
  test::PrivateDisplay display;
  AppContext context;
  std::unique_ptr<WindowRegistry> windows;
  std::unique_ptr<EventHub> events;
  std::unique_ptr<IpcBridge> ipc;
  std::vector<Responder> unanswered;

  void SetUp() override {
    ASSERT_TRUE(display.ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    context = assemble_app_context(app_config_json, embedded_assets, default_window_icon);
    windows = std::make_unique<WindowRegistry>(app_web_context(context), nullptr, false);
    events = std::make_unique<EventHub>([](const EventDelivery&) {}, post_to_main);
    ipc = std::make_unique<IpcBridge>(context, *events,
                                      [this](const std::string&, Json, Responder respond) {
                                        unanswered.push_back(std::move(respond));
                                        return true;
                                      });
  }

  WebKitWebView* open(const std::string& label, const std::string& page, int width, int height) {
    WindowSpec attributes;
    attributes.label = label;
    attributes.title = label;
    attributes.url = page;
    attributes.width = width;
    attributes.height = height;
    auto view = windows->create(attributes, [&](WebKitWebView* v) {
      if (label != "splash") ipc->install(v, "main");
    });
    EXPECT_TRUE(view.ok());
    std::string expected = app_page_url(page) + " complete";
    spin_until(
        [&] {
          return in_page(*view, "return location.href + ' ' + document.readyState") == expected;
        },
        15s);
    spin_until([] { return false; }, 300ms);  // let the first frames run
    return *view;
  }
};

// Every running animation of the page with its delay and active duration, in milliseconds.
const char* animations_report =
    "if (!matchMedia('(prefers-reduced-motion: reduce)').matches) return 'motion not reduced';"
    "return JSON.stringify(document.getAnimations().map((a) => {"
    "  const t = a.effect.getComputedTiming();"
    "  return [a.animationName, t.delay, t.activeDuration];"
    "}).filter(([, delay, active]) => delay > 1 || active > 1));";

TEST_F(PageLook, UnderReducedMotionNothingOnTheSplashOrTheWaitingScreenMovesOrWaits) {
  WebKitWebView* splash = open("splash", "splash.html?v=1.0.0-beta", 360, 220);
  EXPECT_EQ(in_page(splash, animations_report), "[]");
  WebKitWebView* main = open("main", "index.html?v=1.0.0-beta", 1120, 760);
  EXPECT_EQ(in_page(main, animations_report), "[]");
  // The waiting texts stand in full at once.
  EXPECT_EQ(in_page(main,
                    "return ['.waiting-title', '.waiting-line'].map((s) => "
                    "getComputedStyle(document.querySelector(s)).opacity).join(',')"),
            "1,1");
  // The drawn emblem: the trace for ratio 0 reaches the top of the plot, the one for ratio 100
  // its right edge (962 in the static copy).
  EXPECT_EQ(
      in_page(main,
              "const box = (i) => document.querySelector(`.emblem-trace[data-index=\"${i}\"]`)"
              ".getBBox();"
              "return [box(5).y, box(0).x + box(0).width].map((v) => v.toFixed(1)).join(' ')"),
      "20.0 962.0");
}

TEST_F(PageLook, WaitingScreenFollowsTheWindowSize) {
  const std::string measure =
      "const title = getComputedStyle(document.querySelector('.waiting-title'));"
      "const line = getComputedStyle(document.querySelector('.waiting-line'));"
      "const emblem = getComputedStyle(document.querySelector('.emblem'));"
      "const app = getComputedStyle(document.getElementById('app'));"
      "return [title.fontSize, line.display, emblem.maxHeight, app.paddingTop, app.paddingRight,"
      "        app.paddingBottom].join(' ');";
  struct Case {
    int width, height;
    const char* expected;
  } cases[] = {
      {1120, 760, "30px block 420px 22px 28px 18px"}, {960, 760, "30px block 420px 18px 20px 16px"},
      {780, 760, "24px block 210px 18px 20px 16px"},  {500, 760, "21px block 210px 14px 16px 14px"},
      {1120, 660, "30px block 420px 14px 28px 12px"}, {1120, 540, "30px none 150px 14px 28px 12px"},
  };
  int n = 0;
  for (const Case& c : cases) {
    WebKitWebView* view = open("w" + std::to_string(n++), "index.html", c.width, c.height);
    EXPECT_EQ(in_page(view, "return innerWidth + 'x' + innerHeight"),
              std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(in_page(view, measure), c.expected) << c.width << " x " << c.height;
  }
}

// The loading screens (the system check's and the build's) have a smaller title than the static
// one, and shrink it at the same widths.
TEST(LoadingScreens, TitlesFollowTheWindowSize) {
  struct Variant {
    const char* screen;
    const char* title;
    bool compiled;
  } variants[] = {{"loading", "Reading your memory system", true},
                  {"build", "Preparing Qorm", false}};
  struct Size {
    int width, height;
    const char* expected;
  } sizes[] = {{1120, 760, "26px block"}, {1120, 540, "26px none"}, {780, 760, "24px block"},
               {780, 540, "24px none"},   {500, 760, "21px block"}, {500, 540, "21px none"}};
  // The check and the build hold the workspace until answered: each is let go before the reload.
  test::HeldAnswers held;
  auto script = test::ready_machine();
  script["system_report"] = held.answer();
  script["build_qorm"] = held.answer();
  test::ScriptedPage page(script);
  ASSERT_TRUE(page.ok());
  for (const Variant& v : variants) {
    // The page opens on the system check; the build needs a fresh start without a built benchmark.
    if (!v.compiled) {
      page.resize(1120, 760);
      page.set(
          "installation_check",
          test::answer_with({{"ok", true}, {"qormCompiled", false}, {"root", "/home/u/bench"}}));
      ASSERT_TRUE(page.reload());
    }
    ASSERT_TRUE(test::on_screen(page, v.screen));
    EXPECT_EQ(test::text_of(page, ".waiting-title"), v.title);
    for (const Size& size : sizes) {
      page.resize(size.width, size.height);
      ASSERT_TRUE(page.wait_for("innerWidth === " + std::to_string(size.width) +
                                " && innerHeight === " + std::to_string(size.height)));
      EXPECT_EQ(page.run("const s = (q) => getComputedStyle(document.querySelector(q));"
                         "return s('.waiting-title').fontSize + ' ' + s('.waiting-line').display"),
                size.expected)
          << v.title << " at " << size.width << " x " << size.height;
      test::photograph(page, std::string("waiting-") + v.screen + "-" + std::to_string(size.width) +
                                 "x" + std::to_string(size.height));
    }
    held.release(held.count() - 1, test::ready_report);
  }
}

// Each figure and unit on screen with its look: "tabular" for the monospaced face with tabular
// digits, weight 600 and letter spacing of -0.03em; "body face" for a unit in the body face, muted;
// else what it has instead. Alike elements are counted.
const char* faces_report = R"(
  const figures = '.tier-hours, .run-percent, .run-fact-value, .setup-percent, .tile-value,'
    + ' .score-value, .run-figure-value';
  const units = '.unit, .tier-hours small, .score-value small';
  const face = (e, asFigure) => {
    const s = getComputedStyle(e);
    const mono = s.fontFamily.startsWith('ui-monospace');
    if (!asFigure) {
      return !mono && s.color === 'rgb(83, 99, 120)' ? 'body face' : `${s.fontFamily} ${s.color}`;
    }
    const spacing = (parseFloat(s.letterSpacing) / parseFloat(s.fontSize)).toFixed(3);
    const ok = mono && s.fontVariantNumeric === 'tabular-nums' && s.fontWeight === '600'
      && spacing === '-0.030';
    return ok ? 'tabular' : `${s.fontFamily.split(',')[0]} ${s.fontVariantNumeric} `
      + `${s.fontWeight} ${s.letterSpacing} at ${s.fontSize}`;
  };
  const shown = (q) => [...document.querySelectorAll(q)].filter((e) => e.getClientRects().length);
  const report = [];
  for (const [q, asFigure] of [[figures, true], [units, false]]) {
    const seen = new Map();
    for (const e of shown(q)) {
      // A figure by its own class, a unit by its figure's.
      const named = asFigure ? e : e.parentElement;
      const name = [...named.classList].filter((c) => c !== 'figure')[0];
      const key = `${asFigure ? name : `${name} unit`} ${face(e, asFigure)}`;
      seen.set(key, (seen.get(key) || 0) + 1);
    }
    for (const [key, n] of seen) report.push(n > 1 ? `${key} x${n}` : key);
  }
  return report.join('; ');
)";

TEST(Figures, KeepTheirFacesOnEveryScreenAtEveryWindowSize) {
  auto script = test::ready_machine();
  script["load_metrics"] =
      test::answer_with(test::three_curve_summary("/home/u/bench/measurements/run"));
  script["list_runs"] = test::answer_with(test::saved_runs_page(2));
  script["install_qorm"] = test::never_answer();
  test::ScriptedPage page(script, 1280, 800);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(test::on_screen(page, "home"));

  // Measured at a laptop's size, at the main window's minimum (800 px wide or less, 560 px high
  // or less) and 560 px wide or less.
  auto at_every_size = [&](const std::string& screen, const std::string& expected) {
    for (auto [width, height] : {std::pair{1280, 800}, {760, 540}, {540, 760}}) {
      page.resize(width, height);
      ASSERT_TRUE(page.wait_for("innerWidth === " + std::to_string(width)));
      EXPECT_EQ(page.run(faces_report), expected) << screen << " at " << width << " x " << height;
      test::photograph(page, "figures-" + screen + "-" + std::to_string(width));
    }
    page.resize(1280, 800);
  };

  page.run("document.querySelector('.mode-full').click(); return ''");
  ASSERT_TRUE(test::on_screen(page, "tier"));
  at_every_size("tier", "tier-hours tabular x3; tier-hours unit body face x3");

  page.run("document.querySelector('.tier-lite').click(); return ''");
  ASSERT_TRUE(test::on_screen(page, "running"));
  ASSERT_TRUE(test::wait_calls(page, "start_run", 1));
  page.emit("run:plan", {{"totalPoints", 120}, {"secondsPerPoint", 1.0}});
  page.emit("run:progress", {{"fraction", 0.42}, {"eta", "3 h 12 min"}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-percent').textContent === '42%'"));
  at_every_size("running", "run-percent tabular; run-fact-value tabular x3");

  page.emit("run:done", {{"mode", "full"}, {"folder", "/home/u/bench/measurements/run"}});
  ASSERT_TRUE(test::on_screen(page, "results"));
  ASSERT_TRUE(page.wait_for("document.querySelector('.score-value')"));
  at_every_size("results",
                "score-value tabular; tile-value tabular x3; score-value unit body face; "
                "tile-value unit body face x3");

  test::click(page, "Back");
  ASSERT_TRUE(test::on_screen(page, "home"));
  test::open_history(page);
  ASSERT_TRUE(page.wait_for("document.querySelector('.run-card')"));
  at_every_size("history", "run-figure-value tabular x6; run-figure-value unit body face x4");

  page.set("installation_check",
           test::answer_with({{"ok", false}, {"qormCompiled", false}, {"root", nullptr}}));
  ASSERT_TRUE(page.reload());
  ASSERT_TRUE(test::on_screen(page, "setup-choice"));
  test::click(page, "Install Qorm");
  ASSERT_TRUE(test::on_screen(page, "install"));
  ASSERT_TRUE(test::wait_calls(page, "install_qorm", 1));
  page.emit("setup:progress", {{"text", "Receiving objects"}, {"fraction", 0.37}});
  ASSERT_TRUE(page.wait_for("document.querySelector('.setup-percent').textContent === '37%'"));
  at_every_size("install", "setup-percent tabular");
}

}  // namespace
}  // namespace qorm
