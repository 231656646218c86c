// The running screen's rules: the progress bar only moves forward, live curves wait for enough
// measured points, and remaining-time texts.

// The fraction to show after a progress event, or null when the event changes nothing. The
// shown fraction never decreases and is capped at 1; a missing fraction counts as 0.
export function nextFraction(shown, fraction) {
  const offered = Math.min(Number.isFinite(fraction) ? fraction : 0, 1);
  const candidate = Math.max(shown, offered);
  if (candidate <= shown && shown > 0) return null;
  return candidate;
}

// The bar's width (percent, two decimals) and its value and text (rounded, at most 100).
export function progressFigures(fraction) {
  const percent = fraction * 100;
  const rounded = Math.min(100, Math.round(percent));
  return { width: `${percent.toFixed(2)}%`, value: rounded, text: `${rounded}%` };
}

// The points of a curve list whose bandwidth is above 0.
export function measuredPoints(curves) {
  let count = 0;
  for (const curve of curves || []) {
    for (const point of curve.points || []) if (point[0] > 0) count += 1;
  }
  return count;
}

// A quick run redraws from its first measured point, a full run from its second.
export function enoughPoints(mode, count) {
  return count >= (mode === 'quick' ? 1 : 2);
}

export const WAITING_FOR_POINT = 'Waiting for the first data point';

// The remaining-time text after an `eta`, given whether one was ever seen; null keeps the text.
export function remainingText(eta, seenBefore) {
  if (eta) return `About ${eta} remaining`;
  return seenBefore ? null : WAITING_FOR_POINT;
}
