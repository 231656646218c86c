// The first paint of a web view's loaded page in a mapped window, as the probes see it on the
// main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace qorm::bench {

// Calls `painted` with each web view that GTK draws in a mapped window on screen once its page
// has loaded: the first such draw is the first paint of that page on screen (a view drawing in
// an off-screen window is not seen). GTK emits "draw" only to widgets with a handler, so every
// web view gets one as it is mapped.
inline void watch_loaded_page_paints(std::function<void(WebKitWebView*)> painted) {
  static std::function<void(WebKitWebView*)> callback;
  callback = std::move(painted);
  static const auto on_draw = +[](GtkWidget* widget, cairo_t*, gpointer) -> gboolean {
    auto* view = WEBKIT_WEB_VIEW(widget);
    GtkWidget* window = gtk_widget_get_toplevel(widget);
    if (gtk_widget_get_mapped(widget) && !GTK_IS_OFFSCREEN_WINDOW(window) &&
        !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr) {
      callback(view);
    }
    return FALSE;
  };
  g_type_class_ref(GTK_TYPE_WIDGET);
  g_signal_add_emission_hook(
      g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        auto* widget = G_OBJECT(g_value_get_object(&values[0]));
        if (WEBKIT_IS_WEB_VIEW(widget) && !g_object_get_data(widget, "qorm-bench-paint")) {
          g_object_set_data(widget, "qorm-bench-paint", widget);
          g_signal_connect_after(widget, "draw", G_CALLBACK(on_draw), nullptr);
        }
        return TRUE;
      },
      nullptr, nullptr);
}

// Whether the view shows the page at `path` ("/splash.html"), whatever its query.
inline bool shows_page(WebKitWebView* view, std::string_view path) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  std::string_view address(uri);
  address = address.substr(0, address.find_first_of("?#"));
  return address.ends_with(path);
}

}  // namespace qorm::bench
