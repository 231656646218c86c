// Number, time and stamp texts, in the user's locale where a person reads them.

// A figure with exactly `digits` fraction digits (one unless a screen says otherwise).
export function formatNumber(value, digits = 1, locale = undefined) {
  return Number(value).toLocaleString(locale, {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  });
}

// A whole number with the locale's digit grouping.
export function formatCount(value, locale = undefined) {
  return Math.round(Number(value)).toLocaleString(locale, { maximumFractionDigits: 0 });
}

// Elapsed whole seconds: "1h 5m", "4m 30s" or "40s".
export function formatElapsed(seconds) {
  const total = Math.max(0, Math.round(seconds));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  if (hours >= 1) return `${hours}h ${minutes}m`;
  if (total >= 60) return `${minutes}m ${total % 60}s`;
  return `${total}s`;
}

const two = (n) => String(n).padStart(2, '0');

// The run stamp of a local time: 2024-03-05T07-08-09.
export function runStamp(date) {
  const day = [String(date.getFullYear()).padStart(4, '0'), two(date.getMonth() + 1),
    two(date.getDate())].join('-');
  const time = [two(date.getHours()), two(date.getMinutes()), two(date.getSeconds())].join('-');
  return `${day}T${time}`;
}

// Hours and minutes of a local time, two digits each: 07:08.
export function clockTime(date) {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

// The last component of a path ("/home/u/bench/" gives "bench"); the whole text when none.
export function lastPathPart(path) {
  const parts = String(path).split(/[/\\]/).filter((part) => part !== '');
  return parts.length ? parts[parts.length - 1] : String(path);
}
