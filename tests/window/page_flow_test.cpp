// The command channel and events end to end, in a real main window under a private X server:
// granted, refused, unknown and dropped calls, answers from worker threads, ordered events with
// hostile payloads, unsubscribe, the asset headers and policy as the page sees them.
#include <gtest/gtest.h>

#include <thread>

#include "desktop_harness.hpp"

namespace qorm {
namespace {

using test::StandInCommand;

// The test pages end their flow by sending their report through "save_results": keep it in
// `report` and end the desktop.
StandInCommand report_and_exit(Json& report) {
  return {[&report](Shell& shell, Json args, Responder respond) {
    report = args["report"];
    respond(Json(nullptr));
    shell.request_exit(0);
    return true;
  }};
}

Json run_page_flow() {
  test::PrivateDisplay display;
  if (!display.ok()) return Json{{"crash", "Xvfb could not start"}};
  Json report;
  std::map<std::string, StandInCommand> commands = {
      {"installation_check", {[](Shell&, Json args, Responder respond) {
         respond(Json{{"answer", 42}, {"echo", args["echo"]}});
         return true;
       }}},
      {"list_runs", {[](Shell&, Json, Responder respond) {
         std::thread([respond] {
           std::this_thread::sleep_for(std::chrono::milliseconds(30));
           respond(Json{{"from", "worker"}});
           respond(Json{{"from", "second answer, never delivered"}});
         }).detach();
         return true;
       }}},
      {"load_metrics", {[](Shell&, Json, Responder) { return true; }}},  // never answers
      {"delete_run", {[](Shell&, Json, Responder) { return false; }}},
      {"environment", {[](Shell&, Json, Responder respond) {
         respond(Json(nullptr));
         return true;
       }}},
      {"start_run", {[](Shell& shell, Json args, Responder respond) {
         int count = args["count"];
         std::thread([&shell, count] {
           std::string text =
               "quote \" apostrophe ' </script><script>alert(1)</script> "
               "\u2028 \u2029 \\ ${x} <!--";
           for (int i = 0; i < count; ++i) shell.emit("test:tick", Json{{"n", i}, {"text", text}});
         }).detach();
         respond(Json(nullptr));
         return true;
       }}},
      {"save_results", report_and_exit(report)},
  };
  DesktopOptions options;
  options.splash_delay = std::chrono::milliseconds(100);
  auto run = test::run_desktop_with(commands, options, &test_pages);
  if (run.exit_status != 0)
    return Json{
        {"crash", "exit status " + std::to_string(run.exit_status) + ": " + run.standard_error}};
  return report;
}

TEST(PageFlow, CommandsEventsAndAssetsAsThePageSeesThem) {
  Json report = run_page_flow();
  ASSERT_FALSE(report.contains("crash")) << report["crash"];
  const std::string tricky = report["tricky"];

  // A granted command answers with its JSON value; the text survives the round trip.
  EXPECT_EQ(report["granted"], (Json{{"ok", true}, {"value", {{"answer", 42}, {"echo", tricky}}}}));

  // Refusals and failures reject with the plain text.
  struct Refusal {
    const char* key;
    std::string text;
  } refusals[] = {
      {"unknown", "Command no_such_command not allowed by ACL"},
      {"framework", "Command plugin:window|set_title not allowed by ACL"},
      {"notFound", "Command delete_run not found"},
      {"dropped", "The command ended without an answer."},
      {"badArgs", "invalid args for command `environment`: expected an object"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(report[r.key]["ok"], false) << r.key;
    EXPECT_EQ(report[r.key]["type"], "string") << r.key;
    EXPECT_EQ(report[r.key]["error"], r.text) << r.key;
  }

  // An answer given on a worker thread arrives once.
  EXPECT_EQ(report["fromWorker"], (Json{{"ok", true}, {"value", {{"from", "worker"}}}}));

  // Events from a worker thread: all of them, in order, payload intact; none after unlisten.
  EXPECT_EQ(report["listenType"], "function");
  ASSERT_EQ(report["events"].size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(report["events"][i]["n"], i);
    EXPECT_EQ(report["events"][i]["text"], tricky);
  }
  EXPECT_EQ(report["afterUnlisten"], 40);

  // Asset answers as fetched by the page.
  for (const char* key : {"index", "script", "missing"}) {
    EXPECT_EQ(report[key]["cacheControl"], "no-store, no-cache, must-revalidate") << key;
    EXPECT_EQ(report[key]["pragma"], "no-cache") << key;
    EXPECT_EQ(report[key]["expires"], "0") << key;
  }
  EXPECT_EQ(report["index"]["status"], 200);
  EXPECT_NE(report["index"]["csp"].get<std::string>().find("script-src 'self' 'sha256-"),
            std::string::npos);
  EXPECT_TRUE(report["script"]["csp"].is_null());
  EXPECT_EQ(report["missing"]["status"], 404);

  // Two loads of the splash, two nonces, each in its page and its policy.
  std::string first, second;
  for (int i = 0; i < 2; ++i) {
    const Json& splash = report["splash"][i];
    std::string csp = splash["csp"];
    auto at = csp.find("'nonce-");
    ASSERT_NE(at, std::string::npos) << csp;
    std::string nonce = csp.substr(at + 7, 32);
    EXPECT_NE(splash["body"].get<std::string>().find("nonce=\"" + nonce + "\""), std::string::npos);
    (i == 0 ? first : second) = nonce;
  }
  EXPECT_NE(first, second);

  EXPECT_EQ(report["windowOpen"], true);
  EXPECT_EQ(report["styleAttributeBlocked"], true);
  EXPECT_EQ(report["cssomStyleApplied"], true);
  EXPECT_EQ(report["inlineScriptBlocked"], true);
}

TEST(PageFlow, ANewPageLoadDropsTheOldPagesSubscriptions) {
  test::PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  Json report;
  std::map<std::string, StandInCommand> commands = {
      {"start_run", {[](Shell& shell, Json args, Responder respond) {
         for (int i = 0; i < args["count"].get<int>(); ++i) shell.emit("test:tick", i);
         shell.emit("other:event", nullptr);
         respond(Json(nullptr));
         return true;
       }}},
      {"save_results", report_and_exit(report)},
  };
  DesktopOptions options;
  options.splash_delay = std::chrono::milliseconds(100);
  auto run = test::run_desktop_with(commands, options, &test_pages, [](AppContext& context) {
    context.windows[0].url = "reload.html";
  });
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  EXPECT_EQ(report["seen"], Json::array({"other:event"}));
}

}  // namespace
}  // namespace qorm
