// The collapsed "Details" section that dialogs show error texts in, whole and as text.
import { h } from '../dom.js';

function asText(value) {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value, null, 2) ?? String(value);
  } catch {
    return String(value);
  }
}

export function details(value) {
  return h('details', { class: 'details' },
    h('summary', {}, 'Details'),
    h('pre', { class: 'details-body' }, asText(value)));
}
