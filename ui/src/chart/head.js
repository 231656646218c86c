// The heading row above results charts, with the axis hints and an extra control.
import { h } from '../dom.js';
import { hint } from '../dialogs/hints.js';

export const CURVE_HINT = 'Each curve shows how latency changes as bandwidth rises for one '
  + 'read/write mix.';

export function chartHead(extraControl) {
  return h('div', { class: 'chart-head' },
    h('h2', { class: 'chart-title' }, 'Bandwidth-latency curves', hint(CURVE_HINT)),
    h('div', { class: 'chart-head-side' },
      h('span', { class: 'chart-axis-hint' }, 'Bandwidth',
        hint('Data moved by the memory system each second.')),
      h('span', { class: 'chart-axis-hint' }, 'Latency',
        hint('Time required for a single memory load operation.')),
      h('span', { class: 'chart-hover-hint' }, 'Hover to inspect'),
      extraControl));
}
