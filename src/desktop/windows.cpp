// Building windows from their attributes, and the show, focus and close requests.
#include "desktop/windows.hpp"

#include <algorithm>
#include <utility>

#include "desktop/web_view.hpp"

namespace qorm {
namespace {

void set_background(GtkWidget* window, const GdkRGBA& colour) {
  // A per-window style class, so the colour applies to this window only.
  GtkCssProvider* provider = gtk_css_provider_new();
  // Each channel is mapped from 0..1 to 0..255 with rounding, so 0.5 gives int(128.0) = 128. Alpha
  // stays a fraction with three decimals, so 1.0 prints as 1.000.
  gchar* css = g_strdup_printf("window { background-color: rgba(%d,%d,%d,%.3f); }",
                               static_cast<int>(colour.red * 255 + 0.5),
                               static_cast<int>(colour.green * 255 + 0.5),
                               static_cast<int>(colour.blue * 255 + 0.5), colour.alpha);
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  g_free(css);
  // The provider is added at application priority on this window's own style context. That context
  // keeps a reference, so ours is dropped just below.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// The work area (the monitor less panels and docks) of the monitor a new window opens on: a
// centred window opens on the pointer's monitor. Empty when the display names no monitor.
GdkRectangle work_area_for(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  // Fallback order: first the monitor under the pointer, then the primary monitor, then the
  // display's first monitor.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  // The rectangle is zero-filled, so when no monitor is found the width and height are 0, and
  // fit_first_length reads 0 as "size unknown".
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A first size that a small screen can show whole (the status bar along the bottom included),
// but never below the window's minimum.
int fit_first_length(int requested, int minimum, int available) {
  // For example, requested 1200, minimum 900, available 1000 gives 1000. With 800 available the
  // minimum wins and the result is 900. With 0 available the request stays at 1200.
  if (available > 0 && requested > available) requested = available;
  return std::max(requested, minimum);
}

void move_view(GtkWidget* view, GtkWidget* from, GtkWidget* to) {
  // The extra reference keeps the view alive between removal and re-adding. Removing it drops the
  // old container's reference, which may be the last one and would destroy the view along with its
  // page.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(from), view);
  gtk_container_add(GTK_CONTAINER(to), view);
  g_object_unref(view);
}

}  // namespace

WindowRegistry::WindowRegistry(WebKitWebContext* web_context, const unsigned char* icon_rgba,
                               bool developer_extras)
    : web_context_(web_context), developer_extras_(developer_extras) {
  // `icon_rgba` must hold 32×32 RGBA pixels, 4 bytes each (4096 bytes in total). The pixbuf wraps
  // that memory without copying and has no destroy function, so the data must outlive the pixbuf.
  // It also becomes the default icon for every window.
  if (icon_rgba) {
    icon_ = gdk_pixbuf_new_from_data(icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                     nullptr, nullptr);
    gtk_window_set_default_icon(icon_);
  }
}

Result<WebKitWebView*> WindowRegistry::create(
    const WindowSpec& attributes, const std::function<void(WebKitWebView*)>& prepare_view) {
  // A duplicate label fails before any widget is built, so a failed create leaves nothing behind.
  if (windows_.contains(attributes.label))
    return fail("a window with the label \"" + attributes.label + "\" already exists");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, attributes.title.c_str());
  gtk_window_set_decorated(gtk_window, attributes.decorations);
  gtk_window_set_keep_above(gtk_window, attributes.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, attributes.skip_taskbar);
  // The single skip_taskbar attribute drives both the taskbar hint and the pager hint.
  gtk_window_set_skip_pager_hint(gtk_window, attributes.skip_taskbar);
  if (attributes.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (icon_) gtk_window_set_icon(gtk_window, icon_);
  set_background(window, attributes.background);

  // `this->` is needed because the local `view` is already in scope inside its own initializer. An
  // empty or vanished label yields null, and the view then gets a fresh process in the shared
  // context.
  WebKitWebView* view = create_locked_web_view(web_context_, developer_extras_,
                                               this->view(attributes.share_process_with));
  webkit_web_view_set_background_color(view, &attributes.background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Only a resizable window gets a default size fitted to the work area. Minimum-size hints are
  // set only when some minimum is above 0.
  if (attributes.resizable) {
    const GdkRectangle area = work_area_for(window);
    gtk_window_set_default_size(
        gtk_window, fit_first_length(attributes.width, attributes.min_width, area.width),
        fit_first_length(attributes.height, attributes.min_height, area.height));
    if (attributes.min_width > 0 || attributes.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = attributes.min_width;
      hints.min_height = attributes.min_height;
      gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
  } else {
    // A window that cannot be resized takes its content's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(view), attributes.width, attributes.height);
    gtk_window_set_resizable(gtk_window, FALSE);
  }

  // The label is also stored on the GObject, so on_delete can read it straight from the widget
  // without searching the map.
  windows_.emplace(attributes.label, Entry{gtk_window, view, nullptr, attributes.visible});
  g_object_set_data_full(G_OBJECT(window), "qorm-label", g_strdup(attributes.label.c_str()),
                         g_free);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

  // The callback runs before the page starts loading, so anything it installs, such as the bridge,
  // is present when the page's scripts run. The window is realized even when it stays hidden.
  if (prepare_view) prepare_view(view);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(window);
  if (attributes.visible) gtk_widget_show(window);
  webkit_web_view_load_uri(view, app_page_url(attributes.url).c_str());
  return view;
}

bool WindowRegistry::exists(std::string_view label) const {
  return windows_.find(label) != windows_.end();
}

WebKitWebView* WindowRegistry::view(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.view;
}

// This is a linear scan over all windows; it returns an empty string when the view belongs to no
// window.
std::string WindowRegistry::label_of(const WebKitWebView* view) const {
  for (auto& [label, entry] : windows_)
    if (entry.view == view) return label;
  return {};
}

// An unknown label is ignored. The view is moved out of the holder before the holder is destroyed,
// so destroying the holder does not take the view with it.
void WindowRegistry::show(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  Entry& entry = it->second;
  if (entry.holder) {
    // The view moves into its window with the page it has drawn meanwhile.
    move_view(GTK_WIDGET(entry.view), entry.holder, GTK_WIDGET(entry.window));
    gtk_widget_destroy(std::exchange(entry.holder, nullptr));
  }
  entry.shown = true;
  gtk_widget_show(GTK_WIDGET(entry.window));
}

void WindowRegistry::draw_while_hidden(std::string_view label) {
  auto it = windows_.find(label);
  // This does nothing for an unknown label, a window already shown, or one already drawing off
  // screen.
  if (it == windows_.end() || it->second.shown || it->second.holder) return;
  Entry& entry = it->second;
  int width = 0, height = 0;
  // The holder takes the window's default size, so the page lays out at the size it will have once
  // it is shown.
  gtk_window_get_default_size(entry.window, &width, &height);
  entry.holder = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(entry.holder), width, height);
  move_view(GTK_WIDGET(entry.view), GTK_WIDGET(entry.window), entry.holder);
  gtk_widget_show(entry.holder);
}

void WindowRegistry::focus(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  gtk_window_present(it->second.window);
  // present() raises the window; giving the view focus sends keystrokes to the page rather than to
  // the window frame.
  gtk_widget_grab_focus(GTK_WIDGET(it->second.view));
}

void WindowRegistry::request_close(std::string_view label) {
  auto it = windows_.find(label);
  // gtk_window_close emits delete-event, so on_delete and the close check run exactly as they
  // would for a user's click.
  if (it != windows_.end()) gtk_window_close(it->second.window);
}

gboolean WindowRegistry::on_delete(GtkWidget* window, GdkEvent*, gpointer self) {
  auto* registry = static_cast<WindowRegistry*>(self);
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "qorm-label"));
  // A missing label is passed as the empty string, and a cleared close_check lets every close
  // through.
  bool let_close = !registry->close_check || registry->close_check(label ? label : "");
  return let_close ? FALSE : TRUE;  // TRUE keeps the window
}

// The window is found by its pointer and erased before any callback runs, so on_gone sees the view
// already forgotten and the empty() test counts correctly. The loop breaks right after the erase
// because the iterator is no longer valid.
void WindowRegistry::on_destroy(GtkWidget* window, gpointer self) {
  auto* registry = static_cast<WindowRegistry*>(self);
  std::string label;
  const WebKitWebView* view = nullptr;
  GtkWidget* holder = nullptr;
  for (auto it = registry->windows_.begin(); it != registry->windows_.end(); ++it) {
    if (GTK_WIDGET(it->second.window) != window) continue;
    label = it->first;
    view = it->second.view;
    holder = it->second.holder;
    registry->windows_.erase(it);
    break;
  }
  // A window that is not in the map leaves `view` null and triggers no callbacks.
  if (!view) return;
  // A window closed before it was ever shown takes its view, still off screen, with it.
  if (holder) gtk_widget_destroy(holder);
  if (registry->on_gone) registry->on_gone(label, view);
  // on_last_window_gone fires only when this erase has left the map empty.
  if (registry->windows_.empty() && registry->on_last_window_gone) registry->on_last_window_gone();
}

}  // namespace qorm
