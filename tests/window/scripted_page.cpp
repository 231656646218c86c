// The scripted command layer and the main window of the page tests.
#include "scripted_page.hpp"

#include <unistd.h>

#include <atomic>
#include <thread>

#include "desktop/embedded_app.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/web_view.hpp"
#include "page_script.hpp"

namespace qorm::test {

using namespace std::chrono_literals;

// Each call is answered at once with a copy of value, so one answer can serve any number of calls.
ScriptedAnswer answer_with(Json value) {
  return [value](const Json&, Responder respond) { respond(value); };
}

// Answers every call with fail(text), the error form of a response.
ScriptedAnswer fail_with(std::string text) {
  return [text](const Json&, Responder respond) { respond(fail(text)); };
}

ScriptedAnswer never_answer() {
  // The responder is kept so the call stays open for the page's life.
  auto kept = std::make_shared<std::vector<Responder>>();
  // All copies of the returned answer share this vector, so the responders live as long as the
  // answer stays in the script.
  return [kept](const Json&, Responder respond) { kept->push_back(std::move(respond)); };
}

namespace {

// Events arrive with a const view pointer; it is cast back to the WebKitWebView that
// deliver_to_page takes.
void deliver(const EventDelivery& delivery) {
  deliver_to_page(const_cast<WebKitWebView*>(static_cast<const WebKitWebView*>(delivery.view)),
                  delivery);
}

}  // namespace

ScriptedPage::ScriptedPage(std::map<std::string, ScriptedAnswer> script, int width, int height,
                           const AssetTable* assets, bool visible)
    : script_(std::move(script)) {
  // Without a private display or GTK, construction stops here with view_ null, so ok() reports
  // false.
  if (!display_.ok() || !gtk_init_check(nullptr, nullptr)) return;
  context_ = assemble_app_context(app_config_json, assets ? *assets : embedded_assets,
                                  default_window_icon);
  windows_ = std::make_unique<WindowRegistry>(app_web_context(context_), nullptr, false);
  events_ = std::make_unique<EventHub>(deliver, post_to_main);
  // Every call is recorded before the script is consulted, so calls_of also shows unscripted
  // commands. Returning false leaves the bridge to answer "not found". When the workspace does not
  // admit a call, the scripted answer is skipped, but the call still counts as handled.
  ipc_ = std::make_unique<IpcBridge>(context_, *events_,
                                     [this](const std::string& name, Json args, Responder respond) {
                                       calls_.push_back({name, args});
                                       auto it = script_.find(name);
                                       if (it == script_.end()) return false;
                                       if (!workspace_.admit(name, respond)) return true;
                                       it->second(args, std::move(respond));
                                       return true;
                                     });
  WindowSpec attributes;
  attributes.label = "main";
  attributes.title = "Qorm Benchmark";
  attributes.url = "index.html?v=1.0.0-beta";
  attributes.width = width;
  attributes.height = height;
  attributes.visible = visible;
  // The callback wires the bridge and the load-changed handler onto the view, so on_load can track
  // page loads and subscriptions.
  auto view = windows_->create(attributes, [this](WebKitWebView* v) {
    ipc_->install(v, "main");
    g_signal_connect(v, "load-changed", G_CALLBACK(on_load), this);
  });
  if (!view.ok()) return;
  view_ = *view;
  // A view whose page never loads is dropped, so ok() reports failure.
  if (!wait_loaded()) {
    view_ = nullptr;
    return;
  }
  if (!visible) return;
  windows_->focus("main");
  // Up to 200 tries 20 ms apart (about 4 s) to find the X window by its title; screenshot needs
  // this id, and it stays empty if no window appears.
  for (int i = 0; i < 200 && x_window_.empty(); ++i) {
    if (auto window = viewable_window("Qorm Benchmark"))
      x_window_ = window->id;
    else
      settle(20ms);
  }
}

bool ScriptedPage::wait_loaded() {
  // Loaded means the expected URL followed by " complete", e.g. the page address then a space and
  // readyState.
  const std::string expected = app_page_url("index.html?v=1.0.0-beta") + " complete";
  const char* probe = "return location.href + ' ' + document.readyState";
  // The probe is checked once more after spinning, because spin_until's outcome is not used.
  spin_until([&] { return in_page(view_, probe) == expected; }, 15s);
  return in_page(view_, probe) == expected;
}

bool ScriptedPage::reload() {
  int before = loads_;
  webkit_web_view_reload(view_);
  // loads_ grows only on WEBKIT_LOAD_FINISHED, so a rise past before shows the reload finished
  // before the full check.
  spin_until([&] { return loads_ > before; }, 15s);
  return loads_ > before && wait_loaded();
}

void ScriptedPage::on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<ScriptedPage*>(self);
  // As the program does: a new page starts with no subscriptions.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
    page->events_->drop_view(view);
  // What the page called before is the old page's.
  if (event == WEBKIT_LOAD_COMMITTED) page->calls_.clear();
  // Counts finished loads; reload compares against it.
  if (event == WEBKIT_LOAD_FINISHED) ++page->loads_;
}

ScriptedPage::~ScriptedPage() {
  // The view goes first, and the loop runs once more without the bridge it could still call.
  windows_.reset();
  settle(50ms);
  ipc_.reset();
  events_.reset();
  settle(50ms);
}

std::string ScriptedPage::run(const std::string& body) {
  return in_page(view_, body);
}

bool ScriptedPage::wait_for(const std::string& expression, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // !! and String turn any truthy value into the text "true".
  const std::string body = "return String(!!(" + expression + "))";
  while (std::chrono::steady_clock::now() < deadline) {
    if (run(body) == "true") return true;
    settle(20ms);
  }
  return false;
}

void ScriptedPage::settle(std::chrono::milliseconds time) {
  // The condition is never true, so the loop runs for the whole time.
  spin_until([] { return false; }, time);
}

void ScriptedPage::emit(const std::string& event, const Json& payload) {
  // The workspace sees the event before the page does, so guarded commands the page sends in
  // response are judged by the new state.
  workspace_.saw_event(event);
  events_->emit(event, payload);
  settle(30ms);
}

// Arguments come back in call order, from the current page life only, since a commit clears
// calls_.
std::vector<Json> ScriptedPage::calls_of(const std::string& command) const {
  std::vector<Json> found;
  for (const RecordedCall& call : calls_)
    if (call.name == command) found.push_back(call.args);
  return found;
}

void ScriptedPage::resize(int width, int height) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  gtk_window_resize(GTK_WINDOW(window), width, height);
  settle(200ms);
}

int ScriptedPage::toplevel_count() const {
  GList* all = gtk_window_list_toplevels();
  int count = static_cast<int>(g_list_length(all));
  // g_list_free frees only the list, not the windows in it.
  g_list_free(all);
  return count;
}

bool ScriptedPage::screenshot(const std::string& png_path) {
  // The X window shows what the view last drew: ask for a fresh frame and give it time.
  gtk_widget_queue_draw(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
  // Waiting two animation frames gives the page a chance to paint after the queued redraw.
  run("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return ''");
  settle(300ms);
  std::atomic<bool> done{false};
  // The capture runs on its own thread so the main loop keeps turning meanwhile and the window can
  // answer the X server.
  std::thread shot([&] {
    run_capture("LANG=C import -window " + x_window_ + " " + png_path + " 2>/dev/null");
    done = true;
  });
  spin_until([&] { return done.load(); }, 15s);
  shot.join();
  return access(png_path.c_str(), R_OK) == 0;
}

void ScriptedPage::xdotool(const std::string& arguments) {
  std::atomic<bool> done{false};
  // xdotool also runs off the main loop, so the page can receive and handle the input while it is
  // sent.
  std::thread input([&] {
    run_capture("xdotool " + arguments);
    done = true;
  });
  spin_until([&] { return done.load(); }, 10s);
  input.join();
  settle(60ms);
}

}  // namespace qorm::test
