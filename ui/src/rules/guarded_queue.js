// The one line of commands that take the shell's workspace guard: the guard never waits and
// refuses a command while another holds it, so the page sends them one at a time.

// The guarded commands, each with the kind under which a newer request takes the place of one
// still waiting (null: every request is its own, as one deletion per run).
export const GUARDED_COMMANDS = new Map([
  ['system_report', 'system_report'],
  ['grant_counter_access', null],
  ['locate_qorm', 'locate_qorm'],
  ['install_qorm', null],
  ['build_qorm', null],
  ['start_run', null],
  ['list_runs', 'list_runs'],
  ['load_metrics', 'load_metrics'],
  ['delete_run', null],
  ['save_results', null],
  ['saved_results', 'saved_results'],
  ['export_encrypted_run', null],
  ['import_encrypted_run', null],
]);

export const isGuarded = (command) => GUARDED_COMMANDS.has(command);

// What a request that was never sent rejects with: a newer one took its place, or its caller no
// longer wanted it. Its caller drops it as it drops any late answer.
export class Dropped extends Error {
  constructor() {
    super('This request was replaced before it was sent.');
    this.name = 'Dropped';
  }
}

export const isDropped = (error) => error instanceof Dropped;

// A line in front of `send(command, args)` (which returns a promise): at most one request is
// sent at a time; the others wait in order and go out as the one before settles.
export function createGuardedQueue(send) {
  let inFlight = null;
  const waiting = [];

  function dropUnwanted() {
    for (let i = waiting.length - 1; i >= 0; i -= 1) {
      const request = waiting[i];
      if (request.wanted && !request.wanted()) {
        waiting.splice(i, 1);
        request.reject(new Dropped());
      }
    }
  }

  function sendNext() {
    dropUnwanted();
    if (inFlight || !waiting.length) return;
    const request = waiting.shift();
    inFlight = request;
    let answer;
    try {
      answer = Promise.resolve(send(request.command, request.args));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(request.resolve, request.reject).finally(() => {
      inFlight = null;
      sendNext();
    });
  }

  return {
    // Queues a request; resolves or rejects with its answer. `kind` (default: the command's own,
    // see GUARDED_COMMANDS) names requests that replace each other while waiting; `wanted`, when
    // given, is asked before sending and whenever the line moves: false drops the request.
    request(command, args = {}, { kind = GUARDED_COMMANDS.get(command) ?? null, wanted = null } = {}) {
      return new Promise((resolve, reject) => {
        const request = { command, args, kind, wanted, resolve, reject };
        const replaced = kind === null ? -1 : waiting.findIndex((r) => r.kind === kind);
        if (replaced >= 0) {
          const [older] = waiting.splice(replaced, 1, request);
          older.reject(new Dropped());
        } else {
          waiting.push(request);
        }
        sendNext();
      });
    },
    // Drops the waiting requests whose caller no longer wants them.
    dropUnwanted,
    // The command being answered, or null; the commands waiting, oldest first.
    get sending() {
      return inFlight ? inFlight.command : null;
    },
    get waiting() {
      return waiting.map((request) => request.command);
    },
  };
}
