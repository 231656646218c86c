// The line under a chart that follows keyboard inspection.
import { h } from '../dom.js';

export const READOUT_START = 'Focus chart · ← → points · ↑ ↓ mixes';

// Returns the line; it shows the detail of every "chart:inspect" raised inside `slot`.
export function keyboardReadout(slot) {
  const line = h('p', {
    class: 'chart-keyboard-readout', role: 'status', 'aria-live': 'polite', 'aria-atomic': 'true',
  }, READOUT_START);
  slot.addEventListener('chart:inspect', (event) => {
    line.textContent = event.detail;
  });
  return line;
}
