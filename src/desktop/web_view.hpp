// The web views of the program: one ephemeral web context that serves the embedded assets under
// the app's own origin, and views locked to that origin.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "desktop/app_config.hpp"
#include "desktop/events.hpp"

namespace qorm {

inline constexpr std::string_view app_scheme = "qorm";
inline constexpr std::string_view app_origin = "qorm://localhost";

// The address of an application page: "index.html?v=1" -> "qorm://localhost/index.html?v=1".
std::string app_page_url(std::string_view page);

// Whether `uri` lies in the app's own origin (the only place a view may navigate to).
bool is_app_url(std::string_view uri);

// The web context shared by every view: ephemeral website data, the asset scheme registered as
// secure and CORS-enabled. Created on first use, main thread only; `context` must outlive it.
WebKitWebContext* app_web_context(const AppContext& context);

// A view in the app's web context with its own content manager: navigation outside the app's
// origin refused, no new windows, no native context menu, developer extras only when asked.
// With `related`, the new view's page runs in that view's web process (the content manager,
// and so any command channel, stays the new view's own).
WebKitWebView* create_locked_web_view(WebKitWebContext* web_context, bool developer_extras,
                                      WebKitWebView* related = nullptr);

// Hands one event to the page's handler in `view`; the name and payload go as data, never as
// script text. Main thread.
void deliver_to_page(WebKitWebView* view, const EventDelivery& delivery);

}  // namespace qorm
