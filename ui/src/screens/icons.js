// The two run-type icons of the Home cards and the history columns, drawn in the text colour.
import { s } from '../dom.js';

const AXIS = 'M5 4 V27 H28';

function icon(...children) {
  return s('svg', {
    class: 'run-icon', width: 32, height: 32, viewBox: '0 0 32 32', fill: 'none',
    stroke: 'currentColor', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
    'aria-hidden': 'true', focusable: 'false',
  },
  s('path', { d: AXIS, opacity: 0.28, 'stroke-width': 1.5 }),
  ...children);
}

// Three rising curves from the lower left.
export function fullRunIcon() {
  return icon(
    s('path', { d: 'M8 24 C16 23 20 20 23 9', opacity: 0.28, 'stroke-width': 1.55 }),
    s('path', { d: 'M8 24 C15 22 19 18 21 11', opacity: 0.6, 'stroke-width': 1.55 }),
    s('path', { d: 'M8 24 C13 21 17 17 19 13', opacity: 1, 'stroke-width': 1.55 }));
}

// One dashed curve through three hollow dots.
export function quickIcon() {
  return icon(
    s('path', { d: 'M9 25 C14 24 18 22 19 21 C22 18 24 12 25 7', opacity: 0.6,
      'stroke-width': 1.5, 'stroke-dasharray': '2.5 2.5' }),
    [[9, 25], [19, 21], [25, 7]].map(([cx, cy]) => s('circle', {
      cx, cy, r: 2.1, class: 'run-icon-dot', 'stroke-width': 1.5,
    })));
}

export function modeIcon(mode) {
  return mode === 'quick' ? quickIcon() : fullRunIcon();
}
