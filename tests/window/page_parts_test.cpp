// The page's dialogs, focus trap, context menu and hints in the real view with the program's
// styles, driven by real keys and clicks through the X server where the browser's own handling
// matters (Tab, right click).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scripted_page.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;
using test::answer_with;
using test::fail_with;
using test::ScriptedAnswer;
using test::ScriptedPage;

std::map<std::string, ScriptedAnswer> home_script() {
  Json report = {{"ok", true},
                 {"groups", Json::array()},
                 {"issues", Json::array()},
                 {"diagnosis", nullptr},
                 {"perfParanoid", nullptr}};
  return {
      {"installation_check", answer_with({{"ok", true}, {"qormCompiled", true}, {"root", "/q"}})},
      {"environment",
       answer_with(
           {{"projectRoot", "/home/u/qorm"}, {"qormAvailable", true}, {"qormCompiled", true}})},
      {"system_report", answer_with(report)},
      {"frontend_ready", answer_with(nullptr)},
      {"open_website", answer_with(nullptr)},
      {"close_application", fail_with("The workers are still stopping.")},
  };
}

// Screenshots go to the build folder, for a person to look at.
std::string screenshot_path(const std::string& name) {
  std::filesystem::create_directories("screenshots");
  return (std::filesystem::current_path() / "screenshots" / (name + ".png")).string();
}

// The colour of one pixel of a screenshot, as ImageMagick writes it ("srgb(255,255,255)").
std::string pixel_at(const std::string& png, int x, int y) {
  return test::run_capture("LANG=C convert " + png + " -format '%[pixel:p{" + std::to_string(x) +
                           "," + std::to_string(y) + "}]' info: 2>/dev/null");
}

struct PageParts : ::testing::Test {
  std::unique_ptr<ScriptedPage> page;
  void SetUp() override {
    page = std::make_unique<ScriptedPage>(home_script(), 1120, 760, &part_pages);
    ASSERT_TRUE(page->ok());
    ASSERT_TRUE(page->wait_for("document.querySelector('[data-screen=home]')"));
    // A screen with a few controls of its own, one card with local actions.
    page->run(R"(
      const { h, show, hint } = window.parts;
      show(h('section', { class: 'screen', 'data-screen': 'home' },
        h('h1', {}, 'Test screen'),
        h('button', { type: 'button', class: 'btn btn-ghost', id: 'opener' }, 'Opener'),
        h('div', { class: 'card', 'data-context-scope': '', id: 'run-card' },
          h('h2', {}, 'A run'),
          h('button', { type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local' },
            'View results'),
          h('button', { type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local' },
            'Open folder'),
          h('button', { type: 'button', class: 'btn btn-danger', 'data-context-action': 'local' },
            'Delete')),
        h('button', { type: 'button', class: 'btn btn-ghost', id: 'hinted',
                      onclick: () => { window.pressed = (window.pressed || 0) + 1; } },
          'Peak bandwidth', hint('The most bandwidth this mix reached.')),
        h('button', { type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local' },
          'Delete shown')));
      return '';)");
    page->settle(300ms);
  }

  std::string active() {
    return page->run(
        "const a = document.activeElement; return a ? (a.id || a.textContent.trim()) : 'none'");
  }
  std::string menu_labels() {
    return page->run(
        "const m = document.querySelector('.context-menu'); if (!m) return 'no menu';"
        "return [...m.children].map((e) => e.classList.contains('context-separator') ? '|' :"
        " [...e.children].map((c) => c.textContent).join(' ')).join(', ')");
  }
};

TEST_F(PageParts, FeedbackDialogTrapsTheFocusAndGivesItBack) {
  page->run("document.getElementById('opener').focus(); return ''");
  page->run(R"(window.parts.feedback({ title: 'Folder could not be opened', text: 'Check it.',
      details: 'No such file or directory (os error 2)',
      action: { label: 'Try again', run: () => { window.retried = true; } } }); return '')");
  ASSERT_TRUE(page->wait_for("document.activeElement.textContent === 'Close'"));
  // Named by its heading; everything else is out of reach.
  EXPECT_EQ(page->run("const m = document.querySelector('[aria-modal]');"
                      "return m.getAttribute('role') + ' ' + document.getElementById("
                      "m.getAttribute('aria-labelledby')).textContent"),
            "alertdialog Folder could not be opened");
  EXPECT_EQ(page->run("return String(document.getElementById('app').inert && "
                      "document.querySelector('.statusbar').inert)"),
            "true");
  ASSERT_TRUE(page->screenshot(screenshot_path("dialog-feedback")));
  // The dialog is drawn over a darkened page (an overlay the renderer cannot draw would leave
  // the page as it was, with the focus trapped in an invisible dialog).
  std::string centre = page->run(
      "const r = document.querySelector('.feedback-dialog h2').getBoundingClientRect();"
      "return Math.round(r.left + 2) + ' ' + Math.round(r.top - 8)");
  int x = std::stoi(centre), y = std::stoi(centre.substr(centre.find(' ') + 1));
  // Under load the X window can lag behind the view by a few frames: look again meanwhile.
  std::string inside, outside;
  for (int attempt = 0; attempt < 10; ++attempt) {
    inside = pixel_at(screenshot_path("dialog-feedback"), x, y);
    outside = pixel_at(screenshot_path("dialog-feedback"), 5, 5);
    if (inside == "srgb(255,255,255)" && outside != "srgb(243,246,250)") break;
    ASSERT_TRUE(page->screenshot(screenshot_path("dialog-feedback")));
  }
  EXPECT_EQ(inside, "srgb(255,255,255)");
  EXPECT_NE(outside, "srgb(243,246,250)");  // the page's own background, darkened

  // Real Tab presses cycle inside the dialog: Close, Try again, Details, Close, ...
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    page->xdotool("key Tab");
    seen.push_back(active());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Try again", "Details", "Close", "Try again"}));
  page->xdotool("key shift+Tab");
  page->xdotool("key shift+Tab");
  EXPECT_EQ(active(), "Details");
  page->xdotool("key shift+Tab");
  EXPECT_EQ(active(), "Try again");

  // Escape closes it, and the focus goes back to where it was.
  page->xdotool("key Escape");
  ASSERT_TRUE(page->wait_for("!document.querySelector('[aria-modal]')"));
  EXPECT_EQ(active(), "opener");
  EXPECT_EQ(page->run("return String(document.getElementById('app').inert)"), "false");
  EXPECT_EQ(page->run("return String(!!window.retried)"), "false");

  // The primary action closes the dialog, then runs; each new modal heading gets the next id.
  page->run("window.parts.folderError('gone', () => { window.retried = true; }); return ''");
  ASSERT_TRUE(page->wait_for("document.querySelector('[aria-modal]')"));
  std::string first_id = page->run("return document.querySelector('[aria-modal] h2').id");
  page->run("document.querySelector('[aria-modal] .btn-primary').click(); return ''");
  EXPECT_TRUE(page->wait_for("window.retried === true && !document.querySelector('[aria-modal]')"));
  page->run("window.parts.feedback({ title: 'Second', text: 'x' }); return ''");
  ASSERT_TRUE(page->wait_for("document.querySelector('[aria-modal] h2').id"));
  std::string second_id = page->run("return document.querySelector('[aria-modal] h2').id");
  ASSERT_EQ(first_id.rfind("dialog-title-", 0), 0u) << first_id;
  EXPECT_EQ(std::stoi(second_id.substr(13)), std::stoi(first_id.substr(13)) + 1);
  // A click on the scrim outside closes it.
  page->run(
      "const o = document.querySelector('.overlay');"
      "o.dispatchEvent(new MouseEvent('click', { bubbles: true })); return ''");
  EXPECT_TRUE(page->wait_for("!document.querySelector('[aria-modal]')"));
}

TEST_F(PageParts, CloseDialogScreenshotAndItsFocus) {
  page->run("document.getElementById('opener').focus(); return ''");
  page->xdotool("key Escape");
  ASSERT_TRUE(page->wait_for("document.querySelector('.close-dialog')"));
  EXPECT_EQ(active(), "Close Qorm");
  ASSERT_TRUE(page->screenshot(screenshot_path("dialog-close")));
  page->run("document.querySelector('.close-dialog .btn-primary').click(); return ''");
  ASSERT_TRUE(page->wait_for("document.querySelector('.close-dialog pre')"));
  ASSERT_TRUE(page->screenshot(screenshot_path("dialog-close-failed")));
  page->xdotool("key Escape");
  ASSERT_TRUE(page->wait_for("!document.querySelector('[aria-modal]')"));
  EXPECT_EQ(active(), "opener");
}

TEST_F(PageParts, ContextMenuListsTheActionsUnderThePointer) {
  auto right_click_on = [&](const std::string& selector) {
    std::string at = page->run("const r = document.querySelector('" + selector +
                               "').getBoundingClientRect();"
                               "return Math.round(r.left + 6) + ' ' + Math.round(r.top + 6)");
    page->xdotool("mousemove --window " + page->x_window() + " " + at + " click 3");
    page->settle(150ms);
  };
  // Inside the run card: its local actions first, then the global ones, then the recheck.
  right_click_on("#run-card h2");
  EXPECT_EQ(menu_labels(),
            "View results, Open folder, Delete, Open Qorm website, Change Qorm folder, "
            "Open Pellard website, Open Talvik Pellard page, |, Recheck system");
  EXPECT_EQ(page->run("return document.querySelector('.context-menu').getAttribute('aria-label')"),
            "Screen actions");
  EXPECT_EQ(page->run("return String(document.querySelector('.context-item-danger')"
                      ".textContent)"),
            "Delete");
  EXPECT_EQ(active(), "View results");
  ASSERT_TRUE(page->screenshot(screenshot_path("context-menu")));
  // Up from the first wraps to the last; Down from there back to the first.
  page->xdotool("key Up");
  EXPECT_EQ(active(), "Recheck system");
  page->xdotool("key Down");
  EXPECT_EQ(active(), "View results");
  // Escape closes it and gives the focus back.
  page->xdotool("key Escape");
  EXPECT_EQ(menu_labels(), "no menu");
  EXPECT_EQ(page->run("return String(!!document.querySelector('.close-dialog'))"), "false");

  // Outside the card: the global actions only ("Delete shown" is local).
  right_click_on("h1");
  EXPECT_EQ(menu_labels(),
            "Open Qorm website, Change Qorm folder, Open Pellard website, "
            "Open Talvik Pellard page, |, Recheck system");
  // Choosing an item clicks its action.
  page->run(
      "[...document.querySelectorAll('.context-item')].find((i) => "
      "i.textContent === 'Open Pellard website').click(); return ''");
  EXPECT_EQ(menu_labels(), "no menu");
  page->settle(100ms);
  auto sites = page->calls_of("open_website");
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0]["site"], "memory");

  // With the close dialog open: only its buttons, the Escape one marked.
  page->run("window.parts.closeDialog(true); return ''");
  ASSERT_TRUE(page->wait_for("document.querySelector('.close-dialog')"));
  right_click_on("#run-card h2");
  EXPECT_EQ(menu_labels(), "Close Qorm, Keep Qorm open Esc");
  page->xdotool("key Escape");
  page->xdotool("key Escape");
  ASSERT_TRUE(page->wait_for("!document.querySelector('[aria-modal]')"));

  // With a feedback dialog open (no context actions in it): no menu at all.
  page->run("window.parts.feedback({ title: 'Failed', text: 'x' }); return ''");
  right_click_on(".feedback-dialog h2");
  EXPECT_EQ(menu_labels(), "no menu");
}

TEST_F(PageParts, HintsShowOneBubbleWithoutPressingWhatHoldsThem) {
  // The screen's own transition ends first: hints are placed where they stand.
  const std::string risen = "document.getAnimations().forEach((a) => a.finish()); return ''";
  page->run(risen);
  // A click on the hint inside a button shows the bubble and does not press the button.
  page->run("document.querySelector('#hinted .hint').click(); return ''");
  EXPECT_EQ(page->run("return String(window.pressed || 0)"), "0");
  EXPECT_EQ(page->run("const b = document.querySelectorAll('.hint-bubble');"
                      "return b.length + ' ' + b[0].textContent + ' ' + b[0].getAttribute('role')"),
            "1 The most bandwidth this mix reached. tooltip");
  EXPECT_EQ(page->run("return document.querySelector('#hinted .hint').getAttribute("
                      "'aria-expanded')"),
            "true");
  // Placed centred under the hint, 8 pixels below it (once it has risen into place).
  page->run(risen);
  EXPECT_EQ(page->run("const h = document.querySelector('#hinted .hint').getBoundingClientRect();"
                      "const b = document.querySelector('.hint-bubble').getBoundingClientRect();"
                      "return [Math.round(b.top - h.bottom),"
                      " Math.round((b.left + b.right) / 2 - (h.left + h.right) / 2)].join(' ')"),
            "8 0");
  ASSERT_TRUE(page->screenshot(screenshot_path("hint")));
  // A warning hint elsewhere: one bubble at a time.
  page->run(
      "const w = window.parts.warning('Backpressure detected.'); w.id = 'warn';"
      "document.querySelector('h1').append(w); w.focus(); return ''");
  EXPECT_EQ(page->run("const b = document.querySelectorAll('.hint-bubble');"
                      "return b.length + ' ' + b[0].textContent"),
            "1 Backpressure detected.");
  EXPECT_EQ(page->run("return document.getElementById('warn').getAttribute('aria-label')"),
            "Warning: Backpressure detected.");
  // Changing an open hint's text refreshes its bubble; a resize closes it.
  page->run("window.parts.setHintText(document.getElementById('warn'), 'Copied'); return ''");
  EXPECT_EQ(page->run("return document.querySelector('.hint-bubble').textContent"), "Copied");
  page->resize(1000, 700);
  EXPECT_TRUE(page->wait_for("!document.querySelector('.hint-bubble')"));

  // Near the window's bottom the bubble goes above the hint.
  page->run(
      "const h = window.parts.hint('Low down'); h.id = 'low';"
      "h.style.position = 'fixed'; h.style.bottom = '50px'; h.style.left = '2px';"
      "document.body.append(h); h.focus(); return ''");
  page->run(risen);
  EXPECT_EQ(page->run("const h = document.getElementById('low').getBoundingClientRect();"
                      "const b = document.querySelector('.hint-bubble').getBoundingClientRect();"
                      "return [Math.round(h.top - b.bottom), Math.round(b.left)].join(' ')"),
            "8 8");
}

}  // namespace
}  // namespace qorm
