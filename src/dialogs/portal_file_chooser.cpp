// The desktop's file-chooser portal over D-Bus: one OpenFile or SaveFile request, answered by
// the Response signal of its Request object.
#include "dialogs/portal_file_chooser.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qorm {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* chooser_interface = "org.freedesktop.portal.FileChooser";
constexpr const char* request_interface = "org.freedesktop.portal.Request";
// The portal answers the method call at once with its Request object; the dialog itself may
// stay open for as long as the user likes.
constexpr int call_timeout_ms = 25000;
// Choosing folders came with version 3 of the interface.
constexpr guint32 folder_version = 3;

PortalAnswer unavailable(std::string reason) {
  PortalAnswer answer;
  answer.unavailable_reason = std::move(reason);
  return answer;
}

std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// The session bus address without starting a bus: the environment's, else the user's bus
// socket. GIO's own lookup could launch a bus daemon that outlives the program.
std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::error_code error;
    const auto socket = std::filesystem::path(runtime) / "bus";
    if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket.string();
  }
  return {};
}

// The request path the portal will use for our token: the unique name without its ":" and with
// every "." made "_".
std::string expected_request_path(GDBusConnection* connection, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(connection);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(portal_path) + "/request/" + sender + "/" + token;
}

GVariant* filter_variant(const FileFilter& filter) {
  GVariantBuilder patterns;
  g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
  const std::string glob = "*." + filter.extension;
  g_variant_builder_add(&patterns, "(us)", 0u, glob.c_str());
  return g_variant_new("(sa(us))", filter.name.c_str(), &patterns);
}

GVariant* request_options(const PortalChooserRequest& request, const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (request.kind != PortalChooserKind::save_file) {
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  }
  if (request.kind == PortalChooserKind::folder) {
    g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
  }
  if (request.filter) {
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    g_variant_builder_add_value(&filters, filter_variant(*request.filter));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    g_variant_builder_add(&options, "{sv}", "current_filter", filter_variant(*request.filter));
  }
  if (request.kind == PortalChooserKind::save_file && !request.default_name.empty()) {
    g_variant_builder_add(&options, "{sv}", "current_name",
                          g_variant_new_string(request.default_name.c_str()));
  }
  return g_variant_builder_end(&options);
}

// What the waiting loop learns from the bus.
struct Waiting {
  bool done = false;
  guint32 response = 2;
  GVariant* results = nullptr;
  bool bus_closed = false;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* waiting = static_cast<Waiting*>(data);
  if (waiting->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  waiting->done = true;
  g_variant_get(parameters, "(u@a{sv})", &waiting->response, &waiting->results);
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  static_cast<Waiting*>(data)->bus_closed = true;
}

guint subscribe(GDBusConnection* connection, const std::string& path, Waiting& waiting) {
  return g_dbus_connection_signal_subscribe(connection, portal_name, request_interface, "Response",
                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                            on_response, &waiting, nullptr);
}

// The interface's version; 0 when the portal does not say.
Result<guint32> chooser_version(GDBusConnection* connection) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", chooser_interface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);
  if (reply == nullptr) {
    const bool no_property = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
    std::string message = take_message(error);
    if (no_property) return guint32{0};
    return fail(message);
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  guint32 version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return version;
}

// The first chosen URI as a local path; nothing when the portal named none or a non-local one.
DialogChoice chosen_path(GVariant* results) {
  if (results == nullptr) return std::nullopt;
  const gchar** uris = nullptr;
  if (!g_variant_lookup(results, "uris", "^a&s", &uris) || uris == nullptr) return std::nullopt;
  DialogChoice choice;
  if (uris[0] != nullptr) {
    if (gchar* path = g_filename_from_uri(uris[0], nullptr, nullptr)) {
      choice = std::string(path);
      g_free(path);
    }
  }
  g_free(uris);
  return choice;
}

PortalAnswer ask_on_connection(GDBusConnection* connection, GMainContext* context,
                               const PortalChooserRequest& request) {
  auto version = chooser_version(connection);
  if (!version) return unavailable("no file chooser portal answered: " + version.error());
  if (request.kind == PortalChooserKind::folder && *version < folder_version) {
    return unavailable("the file chooser portal cannot choose folders");
  }

  const std::string token = "qorm" + std::to_string(g_random_int());
  Waiting waiting;
  // Subscribed before the call, so a quick answer cannot arrive unheard.
  guint subscription = subscribe(connection, expected_request_path(connection, token), waiting);
  const gulong closed_handler =
      g_signal_connect(connection, "closed", G_CALLBACK(on_closed), &waiting);
  GError* error = nullptr;
  const char* method = request.kind == PortalChooserKind::save_file ? "SaveFile" : "OpenFile";
  GVariant* reply = g_dbus_connection_call_sync(
      connection, portal_name, portal_path, chooser_interface, method,
      g_variant_new("(ss@a{sv})", "", request.title.c_str(), request_options(request, token)),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, call_timeout_ms, nullptr, &error);

  PortalAnswer answer;
  if (reply == nullptr) {
    answer = unavailable("the file chooser portal refused the request: " + take_message(error));
  } else {
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Portals before version 0.9 chose their own path for the request.
    if (handle != expected_request_path(connection, token)) {
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      subscription = subscribe(connection, handle, waiting);
    }
    g_variant_unref(reply);
    while (!waiting.done && !waiting.bus_closed) g_main_context_iteration(context, TRUE);
    if (!waiting.done) {
      answer = unavailable("the session bus closed before the file chooser answered");
    } else if (waiting.response == 0) {
      answer.answered = true;
      answer.choice = chosen_path(waiting.results);
    } else if (waiting.response == 1) {
      answer.answered = true;
    } else {
      answer = unavailable("the file chooser portal could not show the dialog");
    }
  }
  if (waiting.results != nullptr) g_variant_unref(waiting.results);
  g_signal_handler_disconnect(connection, closed_handler);
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  return answer;
}

}  // namespace

PortalAnswer ask_portal_file_chooser(const PortalChooserRequest& request) {
  const std::string address = session_bus_address();
  if (address.empty()) return unavailable("there is no session bus");

  // Everything of this request is dispatched on a context of its own, iterated by this thread.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  PortalAnswer answer;
  if (connection == nullptr) {
    answer = unavailable("the session bus could not be reached: " + take_message(error));
  } else {
    answer = ask_on_connection(connection, context, request);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  // Work the connection left queued here is done before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answer;
}

}  // namespace qorm
