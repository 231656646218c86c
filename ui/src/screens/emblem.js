// The emblem drawing of the waiting screens; without traces it is the running screen's empty chart.
import { s } from '../dom.js';
import { emblemTraces } from '../rules/emblem.js';

export function emblem({ traces = true } = {}) {
  const grid = [];
  for (let k = 1; k <= 4; k += 1) {
    const y = (20 + (362 * k) / 5).toFixed(1);
    grid.push(s('line', { x1: 46, y1: y, x2: 974, y2: y }));
  }
  for (let k = 1; k <= 6; k += 1) {
    const x = (46 + (928 * k) / 7).toFixed(1);
    grid.push(s('line', { x1: x, y1: 20, x2: x, y2: 382 }));
  }
  return s('svg', {
    class: 'emblem', viewBox: '0 0 980 420', preserveAspectRatio: 'xMidYMax meet', fill: 'none',
    'aria-hidden': 'true', focusable: 'false',
  },
  s('g', { class: 'emblem-grid' }, grid),
  s('path', { class: 'emblem-axis', d: 'M46 20 V382 H974' }),
  s('text', { class: 'emblem-label', x: 974, y: 402, 'text-anchor': 'end' }, 'Bandwidth'),
  s('text', {
    class: 'emblem-label', x: -20, y: 14, 'text-anchor': 'end', transform: 'rotate(-90)',
  }, 'Latency'),
  traces && emblemTraces().map((trace, index) => s('path', {
    class: 'emblem-trace', 'data-index': index, pathLength: 1, stroke: trace.colour, d: trace.path,
  })));
}
