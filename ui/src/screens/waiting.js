// The waiting screen: a title, a line, an optional warning, and the emblem below. Used while the
// machine is inspected and while the benchmark is built.
import { h } from '../dom.js';
import { emblem } from './emblem.js';

// Returns the screen; its line element is `screen.line` so progress texts can replace it.
export function waitingScreen({ title, line, warning, name = 'loading' }) {
  const lineElement = h('p', { class: 'waiting-line' }, line);
  const screen = h('section', {
    class: 'waiting waiting-loading', role: 'status', 'aria-live': 'polite', 'data-screen': name,
  },
  h('div', { class: 'waiting-copy' },
    h('h1', { class: 'waiting-title' }, title),
    lineElement,
    warning && h('p', { class: 'waiting-warning' },
      h('span', { class: 'waiting-warning-sign', 'aria-hidden': 'true' }, '⚠'), ' ', warning)),
  h('div', { class: 'waiting-emblem' }, emblem({ traces: true })));
  screen.line = lineElement;
  return screen;
}

// The loading screen of the system check.
export function loadingScreen(title, line) {
  return waitingScreen({ title, line, name: 'loading' });
}
