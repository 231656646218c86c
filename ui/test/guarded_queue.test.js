// The line of guarded commands: one sent at a time, a newer request of a kind replacing the one
// waiting, unwanted requests never sent, and the page's list of guarded commands against the
// shell's command bodies.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  createGuardedQueue, GUARDED_COMMANDS, isDropped, isGuarded,
} from '../src/rules/guarded_queue.js';

// A shell whose answers the test gives: every sent call waits until it is answered or failed,
// and `overlaps` counts calls sent while another was open (the guard would refuse them).
function heldShell() {
  const sent = [];
  let open = 0;
  const shell = {
    sent,
    overlaps: 0,
    send(command, args) {
      if (open > 0) shell.overlaps += 1;
      open += 1;
      return new Promise((resolve, reject) => {
        sent.push({
          command, args,
          answer: (value) => { open -= 1; resolve(value); },
          fail: (text) => { open -= 1; reject(text); },
        });
      });
    },
  };
  return shell;
}

const turn = () => new Promise((resolve) => setImmediate(resolve));

// Records how each request settled: ['ok', value], ['failed', text] or ['dropped'].
function outcome(promise) {
  const seen = { value: null };
  promise.then((value) => { seen.value = ['ok', value]; },
    (error) => { seen.value = isDropped(error) ? ['dropped'] : ['failed', error]; });
  return seen;
}

test('one request is sent at a time, in order, each caller getting its own answer', async () => {
  const shell = heldShell();
  const queue = createGuardedQueue(shell.send);
  const report = outcome(queue.request('system_report'));
  const list = outcome(queue.request('list_runs', { offset: 0 }));
  const start = outcome(queue.request('start_run', { mode: 'quick' }));
  assert.deepEqual(shell.sent.map((c) => c.command), ['system_report']);
  assert.equal(queue.sending, 'system_report');
  assert.deepEqual(queue.waiting, ['list_runs', 'start_run']);

  shell.sent[0].answer({ ok: true });
  await turn();
  assert.deepEqual(report.value, ['ok', { ok: true }]);
  assert.deepEqual(shell.sent.map((c) => c.command), ['system_report', 'list_runs']);

  // A failure frees the slot as an answer does, and reaches its own caller only.
  shell.sent[1].fail('Permission denied');
  await turn();
  assert.deepEqual(list.value, ['failed', 'Permission denied']);
  assert.deepEqual(shell.sent[2].args, { mode: 'quick' });
  shell.sent[2].answer('/runs/a');
  await turn();
  assert.deepEqual(start.value, ['ok', '/runs/a']);
  assert.equal(queue.sending, null);
  assert.equal(shell.overlaps, 0);
});

test('a newer request of a kind takes the place of the waiting one, never of the one sent', async () => {
  const shell = heldShell();
  const queue = createGuardedQueue(shell.send);
  const first = outcome(queue.request('list_runs', { query: 'a' }));
  const second = outcome(queue.request('list_runs', { query: 'ab' }));
  const metrics = outcome(queue.request('load_metrics', { folder: 'f' }));
  const third = outcome(queue.request('list_runs', { query: 'abc' }));
  await turn();
  assert.deepEqual(second.value, ['dropped']);
  assert.equal(third.value, null);
  // It keeps the replaced one's place in the line, ahead of the metrics that came after it.
  assert.deepEqual(queue.waiting, ['list_runs', 'load_metrics']);

  shell.sent[0].answer('page a');
  await turn();
  shell.sent[1].answer('page abc');
  await turn();
  shell.sent[2].answer('summary');
  await turn();
  assert.deepEqual(shell.sent.map((c) => c.args), [{ query: 'a' }, { query: 'abc' }, { folder: 'f' }]);
  assert.deepEqual([first.value, third.value, metrics.value],
    [['ok', 'page a'], ['ok', 'page abc'], ['ok', 'summary']]);
});

test('requests without a kind all wait their turn', async () => {
  const shell = heldShell();
  const queue = createGuardedQueue(shell.send);
  const deletions = ['r1', 'r2', 'r3'].map((folder) => outcome(queue.request('delete_run', { folder })));
  // An explicit null kind makes a replaceable command wait its turn too.
  const reports = [1, 2].map(() => outcome(queue.request('system_report', {}, { kind: null })));
  for (let i = 0; i < 5; i += 1) {
    shell.sent[i].answer(i);
    await turn();
  }
  assert.deepEqual(shell.sent.map((c) => c.args.folder ?? c.command),
    ['r1', 'r2', 'r3', 'system_report', 'system_report']);
  assert.deepEqual([...deletions, ...reports].map((o) => o.value[0]), ['ok', 'ok', 'ok', 'ok', 'ok']);
});

test('a request no longer wanted is dropped unsent, at its turn or when asked', async () => {
  const shell = heldShell();
  const queue = createGuardedQueue(shell.send);
  let onScreen = true;
  let running = true;
  queue.request('load_metrics', { folder: 'f' });
  const saved = outcome(queue.request('saved_results', { folder: 'f' }, { wanted: () => onScreen }));
  const start = outcome(queue.request('start_run', { mode: 'quick' }, { wanted: () => running }));
  const list = outcome(queue.request('list_runs', {}));

  // Cancelling the run drops its start at once, before the line moves.
  running = false;
  queue.dropUnwanted();
  await turn();
  assert.deepEqual(start.value, ['dropped']);
  assert.deepEqual(queue.waiting, ['saved_results', 'list_runs']);

  // The screen is left while the captures' question waits: it is never asked.
  onScreen = false;
  shell.sent[0].answer('summary');
  await turn();
  assert.deepEqual(saved.value, ['dropped']);
  assert.deepEqual(shell.sent.map((c) => c.command), ['load_metrics', 'list_runs']);
  shell.sent[1].answer('page');
  await turn();
  assert.deepEqual(list.value, ['ok', 'page']);
});

test('a bridge that throws fails that request and frees the slot', async () => {
  let calls = 0;
  const queue = createGuardedQueue((command) => {
    calls += 1;
    if (command === 'locate_qorm') throw new Error('no bridge');
    return Promise.resolve(command);
  });
  const locate = outcome(queue.request('locate_qorm'));
  const list = outcome(queue.request('list_runs'));
  await turn();
  assert.equal(locate.value[0], 'failed');
  assert.equal(locate.value[1].message, 'no bridge');
  assert.deepEqual(list.value, ['ok', 'list_runs']);
  assert.equal(calls, 2);
});

// The shell's command table and the bodies that take the workspace guard (directly, through the
// setup guard, or through the run start).
function shellCommands() {
  const main = new URL('../../src/main/', import.meta.url);
  const table = readFileSync(new URL('command_table.cpp', main), 'utf8');
  const entries = [...table.matchAll(/\{"(\w+)",\s*\w+,\s*[\w{}]+,\s*(\w+)/g)];
  const sources = readdirSync(main).filter((name) => name.endsWith('.cpp'))
    .map((name) => readFileSync(new URL(name, main), 'utf8')).join('\n');
  return entries.map(([, name, body]) => {
    const start = sources.indexOf(`Result<Json> ${body}(`);
    assert.ok(start >= 0, `the body of ${name} was not found`);
    const text = sources.slice(start, sources.indexOf('\n}\n', start));
    return { name, guarded: /begin_workspace_operation|begin_setup|start_benchmark_run/.test(text) };
  });
}

test('the page queues exactly the commands whose bodies take the workspace guard', () => {
  const commands = shellCommands();
  assert.equal(commands.length, 20);
  for (const { name, guarded } of commands) {
    assert.equal(isGuarded(name), guarded, name);
  }
  assert.deepEqual(commands.filter((c) => !c.guarded).map((c) => c.name).sort(), [
    'cancel_run', 'close_application', 'environment', 'frontend_ready', 'installation_check',
    'open_folder', 'open_website',
  ]);
  assert.equal(GUARDED_COMMANDS.size, 13);
});
