// The page side of the command channel, injected into the main view before its page runs.
#include "desktop/ipc.hpp"

namespace qorm {

// Calls go out as JSON text through the "qorm" message handler and come back as a JSON envelope
// {"ok":true,"value":...} or {"ok":false,"error":"..."}; an error rejects with its plain text.
// Events come in through __qormDeliver, called by the shell with the payload as a JSON text
// argument, so no payload is ever part of a script's source.
const char bridge_script[] = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qorm;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const handlers = new Map();
  let nextHandler = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message || error));
    }
    return post(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    }, (error) => {
      throw String(error && error.message || error);
    });
  }

  async function listen(event, callback) {
    const handler = nextHandler++;
    handlers.set(handler, callback);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler });
    } catch (error) {
      handlers.delete(handler);
      throw error;
    }
    return () => {
      handlers.delete(handler);
      return invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
    };
  }

  function deliver(handler, event, eventId, payloadJson) {
    const callback = handlers.get(handler);
    if (callback) callback({ event, id: eventId, payload: JSON.parse(payloadJson) });
  }

  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__QORM_IPC__', { value: Object.freeze({ invoke, listen }), ...fixed });
  Object.defineProperty(window, '__qormDeliver', { value: deliver, ...fixed });
})();
)JS";

}  // namespace qorm
