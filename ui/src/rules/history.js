// The history screen's rules: run card texts, the columns shown, and the delete flow's calls.

const STAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})$/;
const capital = (text) => (text ? text[0].toUpperCase() + text.slice(1) : '');

// The card's date: the run stamp's local time, else the recorded instant, else the name.
export function runDate(row, locale = undefined) {
  const format = (date) => date.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  const match = typeof row.localStamp === 'string' && STAMP.exec(row.localStamp);
  if (match) {
    const [, y, mo, d, hh, mi, ss] = match.map(Number);
    return format(new Date(y, mo - 1, d, hh, mi, ss));
  }
  if (row.recordedAt !== null && row.recordedAt !== undefined) {
    return format(new Date(row.recordedAt * 1000));
  }
  return row.name;
}

export const isLegacy = (row) => !row.status || row.status === 'legacy';

export function statusBadge(row) {
  if (isLegacy(row)) return 'Legacy';
  if (row.complete) return 'Complete';
  return capital(row.status);
}

// The note under the date of a full run whose curves are not known to be complete, or null.
export function coverageNote(row) {
  if (row.mode !== 'full' || row.curveComplete !== false) return null;
  return isLegacy(row) ? 'Coverage unverified' : 'Incomplete curves';
}

export function showsFigures(row) {
  return row.hasData === undefined || row.hasData === null ? !!row.complete : !!row.hasData;
}

export const COLUMNS = [
  { mode: 'full', title: 'Full runs', description: 'All read/write mixes' },
  { mode: 'quick', title: 'Quick evaluations', description: 'Three read/write mixes' },
  { mode: null, title: 'Older results', description: 'Run type unknown' },
];

// The columns to show for the rows under a type filter, each with its rows.
export function columnsFor(rows, typeFilter) {
  const allowed = {
    all: [ 'full', 'quick', null ], full: ['full'], quick: ['quick'], unknown: [null],
  }[typeFilter] || ['full', 'quick', null];
  return COLUMNS.filter((column) => allowed.includes(column.mode))
    .map((column) => ({ ...column, rows: rows.filter((row) => (row.mode ?? null) === column.mode) }))
    .filter((column) => column.rows.length > 0);
}

export const plural = (count, word) => `${count} ${word}${count === 1 ? '' : 's'}`;

export function countLine(shown, total) {
  return `${shown} of ${total} ${total === 1 ? 'run' : 'runs'}`;
}

// Deletes the folders one after another (the shell admits one workspace operation at a time);
// resolves with the folders deleted and the failures ({ folder, error }) in order.
export async function deleteInTurn(folders, remove) {
  const deleted = [];
  const failed = [];
  for (const folder of folders) {
    try {
      await remove(folder);
      deleted.push(folder);
    } catch (error) {
      failed.push({ folder, error });
    }
  }
  return { deleted, failed };
}
