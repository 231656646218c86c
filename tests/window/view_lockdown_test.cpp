// Views outside the main window get no command channel; a channel in a view not labelled
// "main" is refused by the permission; navigation never leaves the app's origin.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "desktop/embedded_app.hpp"
#include "desktop/events.hpp"
#include "desktop/ipc.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/web_view.hpp"
#include "desktop/windows.hpp"
#include "desktop_harness.hpp"
#include "page_script.hpp"

namespace qorm {
namespace {

using namespace std::chrono_literals;

using test::in_page;
using test::spin_until;

void wait_loaded(WebKitWebView* view) {
  // Before the app's page commits, the view shows an empty document that is "complete" too.
  spin_until(
      [&] {
        return in_page(view, "return location.href + ' ' + document.readyState") ==
               "qorm://localhost/blank.html complete";
      },
      10s);
}

TEST(ViewLockdown, OnlyTheMainViewCanCallAndNavigationStaysInTheApp) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  AppContext context = assemble_app_context(app_config_json, test_pages, default_window_icon);
  WindowRegistry windows(app_web_context(context), context.icon_rgba, false);
  std::vector<EventDelivery> delivered;
  EventHub events([&](const EventDelivery& d) { delivered.push_back(d); }, post_to_main);
  int calls = 0;
  IpcBridge ipc(context, events, [&](const std::string&, Json, Responder respond) {
    ++calls;
    respond(Json("admitted"));
    return true;
  });

  auto make = [&](const std::string& label, const char* channel_label,
                  const std::string& share_process_with = "") {
    WindowSpec attributes;
    attributes.label = label;
    attributes.share_process_with = share_process_with;
    attributes.title = label;
    attributes.url = "blank.html";
    auto view = windows.create(attributes, [&](WebKitWebView* v) {
      if (channel_label) ipc.install(v, channel_label);
    });
    EXPECT_TRUE(view.ok());
    wait_loaded(*view);
    return *view;
  };
  WebKitWebView* splash = make("splash", nullptr);
  WebKitWebView* main = make("main", "main");
  WebKitWebView* impostor = make("impostor", "splash");  // a channel, but not the main label
  // Sharing the main view's web process does not share its channel.
  WebKitWebView* sibling = make("sibling", nullptr, "main");

  // Website data is kept in memory only and the inspector is off, for views made on their own and
  // for views sharing another's web process alike.
  for (WebKitWebView* view : {splash, main, impostor, sibling}) {
    EXPECT_TRUE(webkit_web_view_is_ephemeral(view));
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
  }

  for (WebKitWebView* view : {splash, sibling})
    EXPECT_EQ(in_page(view,
                      "return [typeof window.__QORM_IPC__, typeof (window.webkit && "
                      "window.webkit.messageHandlers && window.webkit.messageHandlers.qorm)]"
                      ".join(',')"),
              "undefined,undefined");
  const char* call =
      "try { return await window.__QORM_IPC__.invoke('frontend_ready', {}); } "
      "catch (e) { return 'refused: ' + e; }";
  EXPECT_EQ(in_page(impostor, call), "refused: Command frontend_ready not allowed by ACL");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(in_page(main, call), "admitted");
  EXPECT_EQ(calls, 1);

  // Messages that bypass the bridge script are checked just the same.
  EXPECT_EQ(in_page(impostor,
                    "return await window.webkit.messageHandlers.qorm.postMessage("
                    "JSON.stringify({cmd: 'start_run', args: {}}))"),
            "{\"ok\":false,\"error\":\"Command start_run not allowed by ACL\"}");
  EXPECT_EQ(in_page(main, "return await window.webkit.messageHandlers.qorm.postMessage(42)"),
            "{\"ok\":false,\"error\":\"The page sent a malformed command call.\"}");

  // The permission comes first for every message: before the event subscription and before the
  // arguments are looked at.
  const auto post = [](const std::string& call) {
    return "return await window.webkit.messageHandlers.qorm.postMessage(" + call + ")";
  };
  const struct {
    const char* call;
    const char* answer;
  } refused[] = {
      {"'{\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":\"run:done\",\"handler\":1}}'",
       "Command plugin:event|listen not allowed by ACL"},
      {"'{\"cmd\":\"plugin:event|unlisten\",\"args\":{\"eventId\":1}}'",
       "Command plugin:event|unlisten not allowed by ACL"},
      {"'{\"cmd\":\"start_run\",\"args\":[1,2]}'", "Command start_run not allowed by ACL"},
      {"'{\"cmd\":\"plugin:event|listen\",\"args\":7}'",
       "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(in_page(impostor, post(r.call)),
              "{\"ok\":false,\"error\":" + json_string(r.answer) + "}")
        << r.call;
  }
  EXPECT_EQ(calls, 1);

  // A call nested 100,000 levels deep is a malformed call, not a stack overflow.
  EXPECT_EQ(in_page(main, post("'{\"cmd\":\"start_run\",\"args\":' + '['.repeat(100000) + "
                               "']'.repeat(100000) + '}'")),
            "{\"ok\":false,\"error\":\"The page sent a malformed command call.\"}");
  EXPECT_EQ(calls, 1);

  // Subscription ids are 32 bits: 4294967297 is refused instead of ending subscription 1.
  EXPECT_EQ(in_page(main, post("'{\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":"
                               "\"test:ping\",\"handler\":5}}'")),
            "{\"ok\":true,\"value\":1}");
  EXPECT_EQ(
      in_page(main,
              post("'{\"cmd\":\"plugin:event|unlisten\",\"args\":{\"eventId\":4294967297}}'")),
      "{\"ok\":false,\"error\":\"invalid args for command `plugin:event|unlisten`: expected "
      "eventId\"}");
  events.emit("test:ping", Json(1));
  spin_until([&] { return !delivered.empty(); }, 5s);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].event_id, 1u);
  EXPECT_EQ(delivered[0].handler, 5);

  // Navigation outside the origin, from the page or from outside, is refused; no new windows.
  in_page(main, "location.href = 'https://example.org/'; return ''");
  webkit_web_view_load_uri(main, "file:///etc/hostname");
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), "qorm://localhost/blank.html");
  EXPECT_EQ(in_page(main, "return String(window.open('qorm://localhost/blank.html') === null)"),
            "true");
  EXPECT_TRUE(windows.exists("main"));

  // A right click in a page opens no native menu (the menu would be one more shown toplevel).
  auto shown_toplevels = [] {
    int shown = 0;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next)
      shown += gtk_widget_get_visible(GTK_WIDGET(item->data));
    g_list_free(all);
    return shown;
  };
  int before = shown_toplevels();
  // A real click through the X server, from a thread: the loop must run meanwhile. It lands in
  // whichever of the views lies on top there; all of them are locked down alike.
  std::atomic<bool> clicked{false};
  std::thread click([&] {
    test::run_capture("xdotool mousemove 40 40 click 3");
    clicked = true;
  });
  spin_until([&] { return clicked.load(); }, 10s);
  spin_until([] { return false; }, 600ms);  // time for a menu to open
  click.join();
  EXPECT_EQ(shown_toplevels(), before);
}

}  // namespace
}  // namespace qorm
