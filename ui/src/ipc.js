// The page's side of the shell: command calls and event subscriptions through the bridge that the
// shell injects into the main window.

function bridge() {
  const ipc = globalThis.__QORM_IPC__;
  if (!ipc) throw new Error('The Qorm shell is not connected to this page.');
  return ipc;
}

// Calls a command with a JSON object of arguments; resolves with its JSON result or rejects with
// the shell's error text.
export function invoke(command, args = {}) {
  try {
    return bridge().invoke(command, args);
  } catch (error) {
    return Promise.reject(String(error.message || error));
  }
}

// Subscribes to an event; resolves with a function that ends the subscription. The handler
// receives { event, id, payload }.
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler);
  } catch (error) {
    return Promise.reject(String(error.message || error));
  }
}
