// The page's import graph reads top-down: no module circle, screens reached only through the
// navigation module (main.js registers them), the status bar, leaving and the chart import no
// screen, and every module is reached from main.js (the bundle would leave out any other).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SRC = resolve(dirname(fileURLToPath(import.meta.url)), '../src');

// The relative specifiers a module imports or re-exports, dynamic imports included.
function importsOf(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const found = [];
  const forms = [
    /\bimport\s+(?:[\w*\s{},$]+?\s+from\s+)?['"]([^'"]+)['"]/g,
    /\bexport\s+(?:\*|\{[^}]*\})(?:\s+as\s+\w+)?\s+from\s+['"]([^'"]+)['"]/g,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const form of forms) {
    for (const match of code.matchAll(form)) found.push(match[1]);
  }
  return found.filter((specifier) => specifier.startsWith('.'));
}

// The names a module imports from one specifier (`import { a, b as c } from '…'` gives a, b).
function namesImported(source, specifier) {
  const names = [];
  const form = /\bimport\s*\{([^}]*)\}\s*from\s*['"]([^'"]+)['"]/g;
  for (const match of source.matchAll(form)) {
    if (match[2] !== specifier) continue;
    for (const part of match[1].split(',')) {
      const name = part.trim().split(/\s+as\s+/)[0];
      if (name) names.push(name);
    }
  }
  return names;
}

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return modulesUnder(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

// Module name (relative to ui/src) → { source, imports: module names }.
function readGraph() {
  const graph = new Map();
  for (const path of modulesUnder(SRC)) {
    const source = readFileSync(path, 'utf8');
    const imports = importsOf(source).map((specifier) => relative(SRC, resolve(dirname(path), specifier)));
    graph.set(relative(SRC, path), { source, imports });
  }
  return graph;
}

// The first circle found as a list of modules that ends where it starts, or null.
function findCycle(edges) {
  const state = new Map();  // absent: unvisited, 1: on the current path, 2: done
  const path = [];
  function visit(node) {
    state.set(node, 1);
    path.push(node);
    for (const next of edges.get(node) || []) {
      if (state.get(next) === 1) return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    path.pop();
    state.set(node, 2);
    return null;
  }
  for (const node of edges.keys()) {
    if (state.has(node)) continue;
    const cycle = visit(node);
    if (cycle) return cycle;
  }
  return null;
}

function reachable(edges, start) {
  const seen = new Set();
  const stack = [...(edges.get(start) || [])];
  while (stack.length) {
    const node = stack.pop();
    if (seen.has(node)) continue;
    seen.add(node);
    stack.push(...(edges.get(node) || []));
  }
  return seen;
}

const graph = readGraph();
const edges = new Map([...graph].map(([name, { imports }]) => [name, imports]));

// A screen module shows screens: it lives in screens/ and takes show, expand or collapse from
// the navigation module. Pieces that screens are built from (the system card, the waiting
// screen, icons) do not.
const screenModules = [...graph].filter(([name, { source }]) => name.startsWith('screens/')
  && namesImported(source, '../navigation.js').some((n) => ['show', 'expand', 'collapse'].includes(n)))
  .map(([name]) => name);

test('the import reader sees every form of import', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js']],
    ["import {\n  a,\n  b,\n} from '../rules/b.js';", ['../rules/b.js']],
    ["import * as chart from './chart/index.js';", ['./chart/index.js']],
    ["import def, { x } from './d.js';", ['./d.js']],
    ["import './side.js';", ['./side.js']],
    ["export { draw } from './draw.js';", ['./draw.js']],
    ["export * from './all.js';", ['./all.js']],
    ["const m = await import('./late.js');", ['./late.js']],
    ["import assert from 'node:assert';", []],
    ["// import { old } from './old.js';\n/* import './gone.js'; */", []],
  ];
  for (const [source, expected] of cases) assert.deepEqual(importsOf(source), expected, source);
});

test('the circle finder names a circle and passes a tree', () => {
  const circle = new Map([['a', ['b']], ['b', ['c']], ['c', ['a']], ['d', ['a']]]);
  assert.deepEqual(findCycle(circle), ['a', 'b', 'c', 'a']);
  assert.deepEqual(findCycle(new Map([['a', ['a']]])), ['a', 'a']);
  const tree = new Map([['main', ['x', 'y']], ['x', ['z']], ['y', ['z']], ['z', []]]);
  assert.equal(findCycle(tree), null);
});

test('every import names a module of the page', () => {
  for (const [name, imports] of edges) {
    for (const target of imports) assert.ok(graph.has(target), `${name} imports ${target}, which is missing`);
  }
  assert.ok(graph.size > 40, 'the page modules were found');
});

test('every module of the page is reached from main.js', () => {
  const reached = reachable(edges, 'main.js');
  const unused = [...graph.keys()].filter((name) => name !== 'main.js' && !reached.has(name));
  assert.deepEqual(unused, [], `no import reaches ${unused.join(', ')}`);
});

test('the page has no import circle', () => {
  const cycle = findCycle(edges);
  assert.equal(cycle, null, cycle ? `import circle: ${cycle.join(' → ')}` : '');
});

test('screens reach each other through navigation only; main.js registers them', () => {
  for (const expected of ['screens/home.js', 'screens/history.js', 'screens/results.js',
    'screens/running.js', 'screens/attention.js', 'screens/setup_choice.js',
    'screens/setup_progress.js']) {
    assert.ok(screenModules.includes(expected), `${expected} is counted as a screen`);
  }
  for (const [name, imports] of edges) {
    if (name === 'main.js') continue;
    const named = imports.filter((target) => screenModules.includes(target));
    assert.deepEqual(named, [], `${name} imports the screen module ${named.join(', ')}`);
  }
  const registered = edges.get('main.js');
  for (const screen of screenModules) assert.ok(registered.includes(screen), `main.js registers ${screen}`);
  for (const [name, imports] of edges) {
    assert.ok(!imports.includes('main.js'), `${name} imports main.js`);
  }
});

test('the status bar, leaving and the chart reach no screen', () => {
  const pieces = [...graph.keys()].filter((name) => name === 'statusbar.js' || name === 'leave.js'
    || name.startsWith('chart/'));
  assert.ok(pieces.length >= 4);
  for (const piece of pieces) {
    const screens = [...reachable(edges, piece)].filter((name) => screenModules.includes(name));
    assert.deepEqual(screens, [], `${piece} reaches ${screens.join(', ')}`);
  }
});
