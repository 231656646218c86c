// The page's side of the shell: command calls and event subscriptions through the bridge that the
// shell injects into the main window.
import { createGuardedQueue, isGuarded } from './rules/guarded_queue.js';

function bridge() {
  const ipc = globalThis.__QORM_IPC__;
  if (!ipc) throw new Error('The Qorm shell is not connected to this page.');
  return ipc;
}

function send(command, args) {
  try {
    return bridge().invoke(command, args);
  } catch (error) {
    return Promise.reject(String(error.message || error));
  }
}

// The shell refuses a command that takes the workspace guard while another holds it, so those
// commands wait here for their turn.
const guarded = createGuardedQueue(send);

// Calls a command with a JSON object of arguments; resolves with its JSON result or rejects with
// the shell's error text. A guarded command waits for the one before it; `options` ({ kind,
// wanted }) say which waiting request it replaces and whether it is still wanted when its turn
// comes (rules/guarded_queue.js); a request that is never sent rejects with `Dropped`.
export function invoke(command, args = {}, options = undefined) {
  if (isGuarded(command)) return guarded.request(command, args, options);
  return send(command, args);
}

// Drops the guarded requests still waiting whose caller no longer wants them.
export function dropUnwantedRequests() {
  guarded.dropUnwanted();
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
