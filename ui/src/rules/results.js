// The results screen's rules: the run's status, the tile figures, the score texts, the cache of
// loaded summaries and the data table's pages.
import { formatNumber } from './format.js';

const capital = (text) => (text ? text[0].toUpperCase() + text.slice(1) : '');

// "legacy", "partial" or "complete"; without a run entry (the end of a run) a run is complete.
export function runStatus(entry) {
  if (!entry) return 'complete';
  if (!entry.status || entry.status === 'legacy') return 'legacy';
  return entry.complete === false ? 'partial' : 'complete';
}

// The badge text and the detail after it.
export function statusTexts(status, mode, entry) {
  if (status === 'legacy') return { badge: 'Legacy', detail: 'Completion was not recorded.' };
  if (status === 'partial') {
    const word = entry.status === 'running' ? 'Interrupted' : capital(entry.status);
    return { badge: 'Partial', detail: `${word} · saved measurements only` };
  }
  let detail = 'Full run';
  if (mode === 'quick') detail = 'Quick evaluation';
  else if (entry?.tier) detail = `${capital(entry.tier)} full run`;
  return { badge: 'Complete', detail };
}

// The label of a mix: "All reads", "All writes" or "25% reads".
export function peakLabel(ratio) {
  if (ratio >= 100) return 'All reads';
  if (ratio <= 0) return 'All writes';
  return `${ratio}% reads`;
}

// The warning when the bandwidth under full load fell more than 2.5 % below the peak, or null.
export function backpressure(peak, fullLoad, locale = undefined) {
  if (!(peak > 0) || fullLoad === null || fullLoad === undefined || !Number.isFinite(fullLoad)) {
    return null;
  }
  const drop = peak - fullLoad;
  if (!(drop > 0.025 * peak)) return null;
  const dropText = formatNumber(drop, 1, locale);
  return {
    inline: `${dropText} GB/s under load`,
    detail: 'Backpressure detected in the measurements. Under full load, the system achieved '
      + `${formatNumber(fullLoad, 1, locale)} GB/s (${dropText} GB/s less than its peak bandwidth).`,
  };
}

// The meter of a bandwidth against the theoretical peak.
export function meter(value, theoretical, locale = undefined) {
  if (!(theoretical > 0)) return { width: '0%', caption: 'Theoretical peak unavailable' };
  const share = Math.min(Math.max(value / theoretical, 0), 1);
  return {
    width: `${(share * 100).toFixed(1)}%`,
    caption: `${formatNumber(share * 100, 0, locale)}% of ${formatNumber(theoretical, 1, locale)} GB/s theoretical`,
  };
}

// Why a full run shows no score.
export function noScoreText({ curvesComplete, status, theoreticalGbs, curves }) {
  if (!curvesComplete && status !== 'legacy') return 'No score for a partial full run.';
  if (!(theoreticalGbs > 0)) return 'The hardware’s theoretical peak is unknown.';
  if (status === 'legacy') return 'No score was saved with this older run.';
  if ((curves || []).some((curve) => (curve.points || []).length >= 2)) {
    return 'No score was saved with this run.';
  }
  return 'At least two valid points per mix are needed.';
}

// The results cache: most recently used last, at most `limit` entries.
export function cacheGet(cache, folder) {
  if (!cache.has(folder)) return undefined;
  const summary = cache.get(folder);
  cache.delete(folder);
  cache.set(folder, summary);
  return summary;
}

export function cachePut(cache, folder, summary, limit = 5) {
  cache.delete(folder);
  cache.set(folder, summary);
  while (cache.size > limit) cache.delete(cache.keys().next().value);
}

// Curves with drawable points, highest ratio first.
export function tableCurves(curves) {
  return (curves || [])
    .map((curve) => ({
      ratio: curve.ratio,
      points: (curve.points || []).filter(([bw, lat]) => Number.isFinite(bw)
        && Number.isFinite(lat) && bw >= 0 && lat > 0),
    }))
    .filter((curve) => curve.points.length > 0)
    .sort((a, b) => b.ratio - a.ratio);
}

export const TABLE_PAGE = 50;

// One page of a curve's points: its rows and the status line.
export function tablePage(points, page) {
  const first = page * TABLE_PAGE;
  const rows = points.slice(first, first + TABLE_PAGE);
  return {
    rows: rows.map((point, i) => ({ number: first + i + 1, point })),
    status: `${first + 1}–${first + rows.length} of ${points.length} points`,
    hasPrevious: page > 0,
    hasNext: first + TABLE_PAGE < points.length,
  };
}
