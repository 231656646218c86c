// Admitting, dispatching and answering the page's command calls.
#include "desktop/ipc.hpp"

#include <string.h>

#include <atomic>
#include <limits>
#include <memory>

#include "common/display_text.hpp"
#include "desktop/main_thread.hpp"

namespace qorm {
namespace {

constexpr const char* channel_name = "qorm";

// The WebKit reply of one call. The answer is sent on the main thread, at most once, and only
// while the view still exists; a call whose responder is dropped unanswered is answered with an
// error, so that no page promise waits for ever.
class ReplySlot {
 public:
  ReplySlot(WebKitScriptMessageReply* reply, JSCContext* js, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))),
        view_(new GWeakRef) {
    g_weak_ref_init(view_, view);
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  ~ReplySlot() {
    auto finish = [reply = reply_, js = js_, view = view_, answered = answered_.load()] {
      if (!answered) send(reply, js, view, fail("The command ended without an answer."));
      g_weak_ref_clear(view);
      delete view;
      g_object_unref(js);
      webkit_script_message_reply_unref(reply);
    };
    if (on_main_thread()) {
      finish();
    } else {
      post_to_main(finish);
    }
  }

  // Claims the one answer; false when it was already given.
  bool claim() { return !answered_.exchange(true); }

  void send_now(const Result<Json>& result) { send(reply_, js_, view_, result); }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* js, GWeakRef* view,
                   const Result<Json>& result) {
    GObject* alive = static_cast<GObject*>(g_weak_ref_get(view));
    if (!alive) return;  // the window is gone: nobody waits for this answer
    Json envelope = Json::object();
    envelope["ok"] = result.ok();
    if (result.ok()) {
      envelope["value"] = result.value();
    } else {
      envelope["error"] = result.error();
    }
    JSCValue* text = jsc_value_new_string(js, json_compact(envelope).c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    g_object_unref(alive);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  GWeakRef* view_;
  std::atomic<bool> answered_{false};
};

Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return [slot = std::move(slot)](Result<Json> result) {
    if (!slot->claim()) return;
    post_to_main([slot, result = std::move(result)] { slot->send_now(result); });
  };
}

}  // namespace

struct IpcBridge::Channel {
  IpcBridge* bridge;
  std::string label;
  WebKitWebView* view;  // not owned; the channel lives as long as the view's content manager
};

IpcBridge::IpcBridge(const AppContext& context, EventHub& events, CommandHandler commands)
    : context_(context), events_(events), commands_(std::move(commands)) {}

void IpcBridge::install(WebKitWebView* view, const std::string& label) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* channel = new Channel{this, label, view};
  g_signal_connect_data(
      content, "script-message-with-reply-received::qorm", G_CALLBACK(on_message), channel,
      [](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name,
                                                                         nullptr);
}

gboolean IpcBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  auto slot = std::make_shared<ReplySlot>(reply, jsc_value_get_context(value), channel.view);
  Responder respond = responder_for(slot);
  if (!jsc_value_is_string(value)) {
    respond(fail("The page sent a malformed command call."));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  // A call may carry a password. The program wipes the copies it owns: the text the view hands
  // over and the message here, the value of a repeated key the reader drops, and the password
  // itself once the archive command is done with it. Two kinds of copy it cannot reach stay in
  // freed memory until it is reused: the JSON library's scratch buffers, which hold the last
  // string its lexer read, and the script engine's own strings of the page's call, which its
  // garbage collector frees in its own time.
  if (text) explicit_bzero(text, message.size());
  g_free(text);
  channel.bridge->handle(channel, message, std::move(respond));
  explicit_bzero(message.data(), message.size());
  return TRUE;
}

void IpcBridge::handle(Channel& channel, const std::string& message, Responder respond) {
  auto call = parse_json(message);
  if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
    respond(fail("The page sent a malformed command call."));
    return;
  }
  std::string name = std::move((*call)["cmd"].get_ref<std::string&>());
  // Moved, not copied: the call may be large, and it may carry a password that must have no
  // second copy.
  Json args = call->contains("args") ? std::move((*call)["args"]) : Json::object();
  if (args.is_null()) args = Json::object();

  // The permission is checked here, for every message, before anything else looks at the call.
  if (!is_call_allowed(context_, channel.label, name)) {
    respond(fail(not_allowed_text(name)));
    return;
  }
  if (!args.is_object()) {
    respond(fail("invalid args for command `" + name + "`: expected an object"));
    return;
  }

  if (name == "plugin:event|listen") {
    auto event = args.find("event");
    auto handler = args.find("handler");
    if (event == args.end() || !event->is_string() || handler == args.end() ||
        !handler->is_number_integer()) {
      respond(fail("invalid args for command `plugin:event|listen`: expected event and handler"));
      return;
    }
    respond(Json(
        events_.listen(channel.view, event->get<std::string>(), handler->get<std::int64_t>())));
    return;
  }
  if (name == "plugin:event|unlisten") {
    auto id = args.find("eventId");
    // Subscription ids are 32 bits: a larger number must not wrap round to another one.
    if (id == args.end() || !id->is_number_unsigned() ||
        id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      respond(fail("invalid args for command `plugin:event|unlisten`: expected eventId"));
      return;
    }
    events_.unlisten(channel.view, id->get<std::uint32_t>());
    respond(Json(nullptr));
    return;
  }

  bool known = commands_ && commands_(name, std::move(args), respond);
  if (!known) respond(fail("Command " + quoted_value(name) + " not found"));
}

}  // namespace qorm
