// The attention screen: what could not be done, the details, and a retry.
import { h } from '../dom.js';
import { leaveRun } from '../leave.js';
import { go, show } from '../navigation.js';
import { attentionText, isBusyError } from '../rules/errors.js';

export function showAttention(text, retry) {
  leaveRun();
  const shown = attentionText(text);
  const busy = isBusyError(shown);
  const back = h('button', {
    type: 'button', class: 'btn btn-ghost', 'data-context-action': 'global',
    'data-escape-action': '', onclick: () => go('home', { direction: 'back' }),
  }, 'Back');
  show(h('section', { class: 'screen attention-screen', 'data-screen': 'attention' },
    h('div', { class: 'screen-top' }, back),
    h('div', { class: 'card attention-panel', role: 'alert' },
      h('p', { class: 'eyebrow' }, busy ? 'Run unavailable' : 'Qorm needs attention'),
      h('h1', {}, busy ? 'A benchmark is already active' : 'Qorm could not continue'),
      h('p', { class: 'lead' }, busy
        ? 'Wait for the current benchmark to finish or cancel it before starting another evaluation.'
        : 'Check the details and try again.'),
      h('details', { class: 'details' }, h('summary', {}, 'Details'),
        h('pre', { class: 'details-body' }, shown)),
      retry && !busy && h('div', { class: 'screen-actions' },
        h('button', { type: 'button', class: 'btn btn-primary', onclick: () => retry() },
          'Try again')))), 'replace');
}
