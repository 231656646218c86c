// The screen for a machine the benchmark cannot inspect: why, and the system card to check again.
import { h } from '../dom.js';
import { show } from '../navigation.js';
import { state } from '../state.js';
import { recheck, systemCard } from './system_card.js';

export function showCannotInspect() {
  show(h('section', { class: 'screen cannot-inspect-screen', 'data-screen': 'cannot-inspect' },
    h('h1', {}, 'Qorm cannot inspect this machine'),
    h('p', { class: 'lead' }, 'The benchmark has to detect the memory system before it can measure it.'),
    systemCard(state.systemReport, recheck)), 'replace');
}
