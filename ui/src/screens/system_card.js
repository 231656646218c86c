// The system card: the system report's facts, issues and counter access, and the recheck.
// Placeholder: names itself until the card is built.
import { h } from '../dom.js';

export function systemCard(report, recheck) {
  void recheck;
  return h('section', { class: 'card system-card', 'data-card': 'system' },
    h('h2', {}, 'System check'),
    h('p', {}, report && report.ok ? 'Ready' : 'Action required'));
}

// Runs the system check again and routes by its report.
export function recheck() {}
