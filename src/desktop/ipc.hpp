// The command channel between the main page and the shell: one script message handler with
// reply, checked against the permission on every message, answered once on the main thread.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

#include "common/json.hpp"
#include "common/result.hpp"
#include "desktop/app_config.hpp"
#include "desktop/events.hpp"

namespace qorm {

// Delivers the answer of one call; callable once, from any thread.
using Responder = std::function<void(Result<Json>)>;

// Handles one admitted command call; false when `name` is not a command it knows (the call is
// then answered "Command {} not found").
using CommandHandler = std::function<bool(const std::string& name, Json args, Responder)>;

class IpcBridge {
 public:
  IpcBridge(const AppContext& context, EventHub& events, CommandHandler commands);

  // Gives the view labelled `label` the page-side bridge (window.__QORM_IPC__ with invoke and
  // listen) and the message channel. Call before its page loads. Views without it can call
  // nothing.
  void install(WebKitWebView* view, const std::string& label);

 private:
  struct Channel;
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer channel);
  void handle(Channel& channel, const std::string& message, Responder respond);

  const AppContext& context_;
  EventHub& events_;
  CommandHandler commands_;
};

// The script that the bridge injects (top frame, document start).
extern const char bridge_script[];

}  // namespace qorm
