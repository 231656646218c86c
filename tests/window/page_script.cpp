// Running script in a test's own web views while the test turns the main loop by hand.
#include "page_script.hpp"

namespace qorm::test {

using namespace std::chrono_literals;

void spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // done is checked before each turn, so a condition already true, or a zero limit, returns
  // without iterating; each turn does not block and sleeps 2 ms.
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

std::string in_page(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  // A length of -1 means a null-terminated body; no arguments, world, source URI or cancellable
  // are passed.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // A null value means the script threw or failed, and the GError carries the message.
        if (!value) {
          out->text = std::string("script error: ") + error->message;
          g_error_free(error);
        } else {
          // The value is converted to text as JavaScript would convert it.
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  // The callback runs during the spinning, which sets done.
  spin_until([&] { return outcome.done; }, 10s);
  return outcome.done ? outcome.text : "no answer";
}

}  // namespace qorm::test
