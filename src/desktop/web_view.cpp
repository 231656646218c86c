// Creating the web context with the asset scheme, and locked-down web views.
#include "desktop/web_view.hpp"

#include <libsoup/soup.h>

#include "desktop/asset_response.hpp"

namespace qorm {
namespace {

// Any status other than 200 and 404 gets the generic phrase, so a 500 or a 403 both go out with
// "Error".
const char* reason_of(int status) {
  return status == 200 ? "OK" : status == 404 ? "Not Found" : "Error";
}

// `data` is the AppContext handed over when the scheme was registered in app_web_context, so the
// context must live as long as the web context does.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext& context = *static_cast<const AppContext*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse answer;
  // Only addresses inside the app's origin reach the real asset table. Any other host is asked for
  // "/" against an empty table, so no asset can ever be found there, yet the answer still carries
  // the context's CSP.
  if (is_app_url(uri)) {
    answer = answer_asset_request(*context.assets, context.csp,
                                  webkit_uri_scheme_request_get_path(request), random_style_nonce);
  } else {
    // Another host under our scheme: nothing is served there.
    answer = answer_asset_request(AssetTable{nullptr, 0, {}}, context.csp, "/", random_style_nonce);
  }
  // The body moves to the heap so the GBytes can borrow its buffer without a copy. The free
  // function deletes the string once the last reference to the bytes is dropped, and the memory
  // stream holds one of those references.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The length comes from the bytes themselves, so the response announces the exact body size.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        reason_of(answer.status));
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // Replace rather than append, so a header name that appears twice in the answer keeps only its
  // last value.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : answer.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's own references; the finished request keeps what it
  // still needs.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Returning TRUE tells WebKit the decision has been taken here. Navigation is allowed only inside
// the app's origin; new-window requests are always refused; every other decision type falls
// through to the default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_app_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: the default handling
  }
}

// Returning null means WebKit creates no view, so links or scripts that ask for a window get none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // never a new window
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;  // the page draws its own menu; the native one never opens
}

}  // namespace

std::string app_page_url(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(app_origin) + "/" + std::string(page);
}

bool is_app_url(std::string_view uri) {
  std::string prefix = std::string(app_origin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

// The context is cached in a static, so only the first call's `context` is ever used; later calls
// return the same web context and ignore their argument.
WebKitWebContext* app_web_context(const AppContext& context) {
  static WebKitWebContext* web_context = nullptr;
  if (web_context) return web_context;
  web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(app_scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The scheme is registered as secure and CORS-enabled before any view exists, so pages loaded
  // from it count as a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), answer_scheme_request,
                                         const_cast<AppContext*>(&context), nullptr);
  return web_context;
}

// When `related` is given, `web_context` is not used at all: the new view inherits the related
// view's context and web process.
WebKitWebView* create_locked_web_view(WebKitWebContext* web_context, bool developer_extras,
                                      WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", developer_extras, "javascript-can-open-windows-automatically",
      FALSE, "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
      FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // A related view takes its web context from the view it shares a process with.
  auto* view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                             "user-content-manager", content, "settings", settings, nullptr));
  // The new view holds its own references to the settings and the content manager, so releasing
  // ours leaves them owned by the view.
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  return view;
}

// The values travel as a vardict of named arguments to the function body. The payload therefore
// reaches the page as a string argument, which the page side JSON-parses, and it is never spliced
// into script text.
void deliver_to_page(WebKitWebView* view, const EventDelivery& delivery) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "handler", g_variant_new_int64(delivery.handler));
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(delivery.event.c_str()));
  g_variant_builder_add(&builder, "{sv}", "eventId", g_variant_new_uint32(delivery.event_id));
  g_variant_builder_add(&builder, "{sv}", "payload",
                        g_variant_new_string(delivery.payload_json.c_str()));
  static const char body[] = "return window.__qormDeliver(handler, event, eventId, payload);";
  // A length of -1 means the body is NUL-terminated. The call is fire and forget: no cancellable,
  // no callback, and the result is never read. The floating variant from the builder is consumed
  // by the call.
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_builder_end(&builder),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace qorm
