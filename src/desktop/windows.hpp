// The program's windows: each a GTK window holding one web view, known by its label.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "common/result.hpp"

namespace qorm {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // an application page, e.g. "index.html?v=1.0.0-beta"
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool visible = true;
  bool centred = false;
  GdkRGBA background{1, 1, 1, 1};
  // The label of a window whose web process this window's page may share (saves starting a
  // process); ignored when that window is gone.
  std::string share_process_with;
};

// Every method runs on the main thread.
class WindowRegistry {
 public:
  WindowRegistry(WebKitWebContext* web_context, const unsigned char* icon_rgba,
                 bool developer_extras);

  // Builds the window and its view and starts loading its page. `prepare_view` runs before the
  // page starts loading (to install the bridge). Fails when the label is taken.
  Result<WebKitWebView*> create(const WindowSpec& attributes,
                                const std::function<void(WebKitWebView*)>& prepare_view);

  bool exists(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  std::string label_of(const WebKitWebView* view) const;  // empty when unknown

  void show(std::string_view label);
  // From now until the window is first shown, its page draws off screen: a hidden view runs no
  // animation frames, so a page waiting for its first screen to be drawn would wait in vain,
  // and the window would show a page still to be painted. Nothing once it has been shown.
  void draw_while_hidden(std::string_view label);
  void focus(std::string_view label);
  // Asks the window to close exactly as a user's close would (the close check runs).
  void request_close(std::string_view label);

  // Decides a close request of a window: true lets it close. Every close goes through here.
  std::function<bool(std::string_view label)> close_check = [](std::string_view) { return true; };
  // Called when a window is gone, after its view is forgotten.
  std::function<void(std::string_view label, const WebKitWebView* view)> on_gone;
  // Called when the last window is gone.
  std::function<void()> on_last_window_gone;

 private:
  struct Entry {
    GtkWindow* window;
    WebKitWebView* view;
    // The off-screen window that holds the view while the window draws hidden; null else.
    GtkWidget* holder = nullptr;
    bool shown = false;
  };
  static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);

  WebKitWebContext* web_context_;
  GdkPixbuf* icon_ = nullptr;
  bool developer_extras_;
  std::map<std::string, Entry, std::less<>> windows_;
};

}  // namespace qorm
