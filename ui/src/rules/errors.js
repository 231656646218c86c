// How error texts from the shell are cut down for screens that show them as a reason.

const MAX_LINES = 8;
const MAX_CHARACTERS = 500;

// Trims the text; keeps its first 8 lines and at most 500 characters (then "…"). Returns ''
// when nothing is left.
export function trimError(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return '';
  let kept = trimmed.split(/\r?\n/).slice(0, MAX_LINES).join('\n');
  if (kept.length > MAX_CHARACTERS) kept = kept.slice(0, MAX_CHARACTERS).trimEnd() + '…';
  return kept;
}

// The attention screen's text: the trimmed error, or the fallback when nothing is left.
export function attentionText(text) {
  return trimError(text) || 'Qorm did not provide any further details.';
}

// A run refused because another one is under way gets the attention screen's busy form.
export function isBusyError(text) {
  return String(text ?? '').toLowerCase().includes('benchmark is already running');
}

// A rejected call's reason as text (the bridge rejects with plain text; anything else is a fault
// of the page and still shown).
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error ?? '');
}
