// qorm-test-portal: a stand-in for the desktop's file-chooser portal on a private session bus.
// It owns org.freedesktop.portal.Desktop, logs every OpenFile and SaveFile call and answers each
// from the folder named by QORM_TEST_PORTAL_DIR:
//   version      the interface version it reports (default 4)
//   answer-N     for the N-th call: the response code on the first line, a URI on the second
//   call-N.txt   written by the portal: the method, the title and the options, one per line
//   ready        written once the name is owned
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Introspection data for the one interface registered in main: OpenFile and SaveFile take the same
// arguments and each return a request handle, plus a read-only version property.
const char* portal_interface_xml = R"(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Set once in main from QORM_TEST_PORTAL_DIR; every file the portal reads or writes lives in this
// folder.
std::string folder;
// Counts OpenFile and SaveFile calls together, so the N of answer-N and call-N.txt runs from 1
// across both methods.
int calls = 0;

// Returns the whole file, or an empty string when it cannot be opened. on_call then falls back to
// code 2, and on_get to version 4.
std::string read_file(const std::string& name) {
  std::ifstream in(folder + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything needed to emit one Response signal later. It is allocated in on_call and deleted by
// send_response.
struct PendingResponse {
  GDBusConnection* connection;
  std::string sender;
  std::string path;
  guint32 code;
  std::string uri;
};

// Runs once from the main loop. It builds the results dictionary, adding a one-element uris list
// only when a URI was given. It then emits Response on the Request interface at the handle path,
// addressed to the caller alone. Returning G_SOURCE_REMOVE stops the timeout from repeating.
gboolean send_response(gpointer data) {
  auto* pending = static_cast<PendingResponse*>(data);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (!pending->uri.empty()) {
    const gchar* uris[] = {pending->uri.c_str(), nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
  }
  g_dbus_connection_emit_signal(pending->connection, pending->sender.c_str(), pending->path.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", pending->code, &results), nullptr);
  delete pending;
  return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  const int call = ++calls;
  const gchar* title = nullptr;
  GVariant* options = nullptr;
  // &s borrows the strings from parameters, while @a{sv} takes a new reference to the options,
  // which is released after the reply.
  g_variant_get(parameters, "(&s&s@a{sv})", nullptr, &title, &options);
  std::ofstream log(folder + "/call-" + std::to_string(call) + ".txt");
  gchar* printed = g_variant_print(options, TRUE);
  log << method << "\n" << title << "\n" << printed << "\n";
  g_free(printed);

  const gchar* token = "t";
  // The client's handle_token names the request; without one, the token "t" is used.
  g_variant_lookup(options, "handle_token", "&s", &token);
  // The request path uses the caller's unique name without its leading colon, with dots turned
  // into underscores. For example, sender :1.42 with no token gives
  // /org/freedesktop/portal/desktop/request/1_42/t.
  std::string escaped = sender + 1;
  for (char& c : escaped) {
    if (c == '.') c = '_';
  }
  auto* pending =
      new PendingResponse{connection,
                          sender,
                          "/org/freedesktop/portal/desktop/request/" + escaped + "/" + token,
                          2,
                          {}};
  // With no answer file, or a first line that is not a number, the code is 2. The URI is read as a
  // single word without blanks, so it has to be percent-encoded.
  std::istringstream answer(read_file("answer-" + std::to_string(call)));
  if (!(answer >> pending->code)) pending->code = 2;
  answer >> pending->uri;
  // The handle is returned at once, and the Response follows 50 ms later from the main loop, so
  // the reply reaches the caller before the signal.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", pending->path.c_str()));
  g_variant_unref(options);
  g_timeout_add(50, send_response, pending);
}

// Returns the number in the version file, or 4 when the file is missing or empty. The property
// name is not checked because version is the only property.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                 gpointer) {
  const std::string text = read_file("version");
  return g_variant_new_uint32(text.empty() ? 4u : static_cast<guint32>(std::stoul(text)));
}

// No set-property handler is given, since version is read-only.
const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};

// Signals that the name is owned; the test fixture waits for this file before any dialog is shown.
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::ofstream(folder + "/ready") << "ready\n";
}

// Called when the name cannot be owned or is lost; the portal then ends with status 1.
void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "qorm-test-portal: could not own the portal's name\n");
  std::exit(1);
}

}  // namespace

// Exits with 2 when the folder variable is missing and with 1 when there is no session bus.
// Otherwise it registers the object at /org/freedesktop/portal/desktop, requests the portal's
// name, and runs the main loop until it is killed.
int main() {
  const char* dir = std::getenv("QORM_TEST_PORTAL_DIR");
  if (dir == nullptr) return 2;
  folder = dir;
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "qorm-test-portal: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(portal_interface_xml, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                    node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop",
                               G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_name_lost, nullptr,
                               nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
