// The chart's colour key: a vertical bar from the palest mix at the bottom to the darkest at the
// top, with the read-to-write ratios at its ends.
import { h, setStyle } from '../dom.js';
import { ratioColours } from '../rules/colour.js';

// "25:75" for ratio 25.
export function ratioText(ratio) {
  return `${ratio}:${100 - ratio}`;
}

// The 13 gradient colours from the largest ratio (bottom) to the smallest (top).
export function legendColours(ratios) {
  const colour = ratioColours(ratios);
  const high = Math.max(...ratios);
  const low = Math.min(...ratios);
  return Array.from({ length: 13 }, (_, k) => colour(high - ((high - low) * k) / 12));
}

export function legend(ratios, darkLabel, lightLabel) {
  const bar = h('div', { class: 'legend-bar' });
  setStyle(bar, { backgroundImage: `linear-gradient(to top, ${legendColours(ratios).join(', ')})` });
  const end = (value, where) => h('div', { class: `legend-end legend-${where}` },
    h('span', { class: 'legend-title' }, 'Rd:Wr'), h('span', { class: 'legend-value' }, value));
  return h('div', {
    class: 'chart-legend', role: 'img',
    'aria-label': `Curve colour by read to write ratio, from ${darkLabel} in dark blue to ${lightLabel} in pale blue`,
  }, end(darkLabel, 'dark'), bar, end(lightLabel, 'light'));
}
