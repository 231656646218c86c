// The least GTK + WebKitGTK program that shows one page from a custom scheme: the baseline of
// the start-up benchmark. It reports when its page's script posts its one message, and then the
// page's first paint in the window, and ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

#include "page_paint.hpp"
#include "probe.hpp"

namespace {

const char page[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Baseline</title></head><body>"
    "<p>Baseline</p><script>window.webkit.messageHandlers.ready.postMessage('')</script>"
    "</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page, std::strlen(page), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(page), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "baseline", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                     qorm::bench::report("first-script", qorm::bench::elapsed_ms());
                   }),
                   nullptr);
  qorm::bench::watch_loaded_page_paints([](WebKitWebView*) {
    qorm::bench::report("first-paint", qorm::bench::elapsed_ms());
    qorm::bench::finish();
  });
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "baseline://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
}
