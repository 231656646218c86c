// The results screen of a saved run: headline tiles, the Qorm Score, the curves with an
// enlarged view and a data table, and the capture, archive and folder actions.
import { chartHead, chartSlot, CURVE_HINT, keyboardReadout, legend, ratioText } from '../chart/index.js';
import { details } from '../dialogs/details.js';
import { feedback, folderError } from '../dialogs/feedback.js';
import { hint, warning } from '../dialogs/hints.js';
import { button, closeOverlay, modalOverlay } from '../dialogs/modal.js';
import { h, onCleanup, replaceChildrenOf, setStyle, setUnavailable } from '../dom.js';
import { invoke } from '../ipc.js';
import { leaveRun } from '../leave.js';
import { go, show } from '../navigation.js';
import { errorText } from '../rules/errors.js';
import { formatNumber, lastPathPart } from '../rules/format.js';
import {
  backpressure, cacheGet, cachePut, meter, noScoreText, peakLabel, runStatus, statusTexts,
  tableCurves, tablePage,
} from '../rules/results.js';
import { state } from '../state.js';
import { saveCapture } from './results_capture.js';
import { exportDialog } from './results_export.js';

const METER_HINT = 'Hardware limit calculated from transfer rate, channel count and bus width.';

function placeholder(lines, className) {
  return h('div', { class: `card placeholder ${className}`, 'aria-hidden': 'true' },
    Array.from({ length: lines }, () => h('span', { class: 'placeholder-line' })));
}

function number(value, digits) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new Error('The saved figures of this run are incomplete.');
  }
  return formatNumber(value, digits);
}

// A figure shown as it is (a read/write mix, a count of mixes).
function whole(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    throw new Error('The saved figures of this run are incomplete.');
  }
  return String(value);
}

function meterRow(value, theoretical) {
  const figures = meter(value, theoretical);
  const fill = h('div', { class: 'meter-fill' });
  setStyle(fill, { width: figures.width });
  return h('div', { class: 'tile-meter' },
    h('div', { class: 'meter' }, fill),
    h('p', { class: 'small muted' }, figures.caption, hint(METER_HINT)));
}

function tile({ label, labelHint, value, unit, caption, captionHint, pressure, meterOf }) {
  return h('div', { class: 'card tile' },
    h('p', { class: 'eyebrow tile-label' }, label, labelHint && hint(labelHint)),
    h('p', { class: 'figure tile-value' }, value, unit && h('span', { class: 'unit' }, ` ${unit}`)),
    h('p', { class: 'small muted tile-caption' }, caption, captionHint && hint(captionHint)),
    pressure
      ? h('p', { class: 'tile-warning' }, warning(pressure.detail), ' ', pressure.inline)
      : h('p', { class: 'tile-warning is-empty', 'aria-hidden': 'true' }, ' '),
    meterOf && meterRow(meterOf[0], meterOf[1]));
}

function latencyTile(summary) {
  return tile({
    label: 'Unloaded latency',
    labelHint: 'Time for a single memory access while the memory system is idle.',
    value: number(summary.unloadedLatencyNs, 0), unit: 'ns', caption: 'on an idle memory system',
  });
}

function quickTiles(summary) {
  return [latencyTile(summary), ...(summary.ratioPeaks || []).map((peak) => tile({
    label: peakLabel(peak.ratio),
    labelHint: 'The most bandwidth this read/write mix reached, and what one access cost at that point.',
    value: number(peak.bandwidthGbs, 1), unit: 'GB/s',
    caption: `${number(peak.latencyNs, 0)} ns at this load`,
    captionHint: 'Latency where this mix reached its peak bandwidth. Each access has to queue '
      + 'behind the traffic already in flight, so load-to-use latency climbs with bandwidth and '
      + 'ends up well above the unloaded figure. That rise is what the bandwidth-latency curves plot.',
    pressure: backpressure(peak.bandwidthGbs, peak.fullLoadBandwidthGbs),
    meterOf: [peak.bandwidthGbs, summary.theoreticalGbs],
  }))];
}

function fullTiles(summary) {
  const peakEntry = (summary.ratioPeaks || [])
    .find((peak) => peak.ratio === summary.peakBandwidthRatio);
  return [
    tile({
      label: 'Peak bandwidth', labelHint: 'Highest measured bandwidth and the read/write mix that reached it.',
      value: number(summary.peakBandwidthGbs, 1), unit: 'GB/s',
      caption: `reached at ${whole(summary.peakBandwidthRatio)}% reads`,
      pressure: peakEntry ? backpressure(summary.peakBandwidthGbs, peakEntry.fullLoadBandwidthGbs) : null,
      meterOf: [summary.peakBandwidthGbs, summary.theoreticalGbs],
    }),
    tile({
      label: 'Peak sustained', labelHint: 'Average peak bandwidth across all measured read/write mixes.',
      value: number(summary.peakSustainedGbs, 1), unit: 'GB/s',
      caption: `mean peak over ${whole(summary.ratioCount)} mixes`,
      meterOf: [summary.peakSustainedGbs, summary.theoreticalGbs],
    }),
    latencyTile(summary),
  ];
}

function scorePanel(summary, status, curvesComplete) {
  const score = summary.qormScore;
  const has = typeof score === 'number' && Number.isFinite(score);
  const fill = h('div', { class: 'meter-fill' });
  setStyle(fill, { width: `${has ? Math.min(Math.max(score, 0), 100) : 0}%` });
  return h('div', { class: 'card score-panel' },
    h('p', { class: 'eyebrow' }, 'Qorm Score', hint('Overall bandwidth and latency quality across '
      + 'the complete curve family. Higher is better.')),
    h('p', { class: 'figure score-value' }, has ? formatNumber(score, 1) : 'n/a',
      has && h('small', { class: 'unit' }, ' / 100')),
    h('p', { class: 'small muted score-caption' }, has
      ? 'Curve efficiency against the theoretical peak.'
      : noScoreText({ curvesComplete, status, theoreticalGbs: summary.theoreticalGbs,
        curves: summary.curves })),
    h('div', { class: 'meter' }, fill));
}

function dataTable(curves) {
  const section = h('details', { class: 'curve-data' }, h('summary', {}, 'Data table'));
  let built = false;
  section.addEventListener('toggle', () => {
    if (!section.open || built) return;
    built = true;
    if (!curves.length) {
      section.append(h('p', { class: 'small muted' }, 'No measurements available.'));
      return;
    }
    let curve = curves[0];
    let page = 0;
    const select = h('select', { 'aria-label': 'Data table read/write mix' },
      curves.map((c, i) => h('option', { value: String(i) },
        `${c.ratio}% reads / ${100 - c.ratio}% writes`)));
    const status = h('p', { class: 'small muted table-status', role: 'status' });
    const caption = h('caption', {});
    const body = h('tbody', {});
    const previous = button('Previous points', { onclick: () => { page -= 1; render(); } });
    const next = button('Next points', { onclick: () => { page += 1; render(); } });
    select.addEventListener('change', () => {
      curve = curves[Number(select.value)];
      page = 0;
      render();
    });
    function render() {
      const shown = tablePage(curve.points, page);
      caption.textContent = `${curve.ratio}% reads / ${100 - curve.ratio}% writes`;
      replaceChildrenOf(body, shown.rows.map(({ number: n, point }) => h('tr', {},
        h('td', {}, String(n)), h('td', {}, formatNumber(point[0], 3)),
        h('td', {}, formatNumber(point[1], 3)))));
      status.textContent = shown.status;
      previous.disabled = !shown.hasPrevious;
      next.disabled = !shown.hasNext;
    }
    section.append(select, status,
      h('table', { class: 'data-table' }, caption,
        h('thead', {}, h('tr', {}, h('th', { scope: 'col' }, 'Point'),
          h('th', { scope: 'col' }, 'Bandwidth (GB/s)'), h('th', { scope: 'col' }, 'Latency (ns)'))),
        body),
      h('div', { class: 'screen-actions' }, previous, next));
    render();
  });
  return section;
}

function chartRow(curves, peak, minWidth, minHeight) {
  const withPoints = curves.filter((curve) => (curve.points || []).length > 0);
  const ratios = withPoints.map((curve) => curve.ratio);
  const slot = h('div', { class: 'chart-slot' });
  const row = h('div', { class: 'chart-row' }, slot,
    legend(ratios, ratioText(Math.min(...ratios)), ratioText(Math.max(...ratios))));
  return { row, slot, attach: () => chartSlot(slot, { minWidth, minHeight, curves, peak }) };
}

function openEnlarged(summary, opener) {
  let overlay;
  const { row, slot, attach } = chartRow(summary.curves, summary.theoreticalGbs, 480, 320);
  const close = () => closeOverlay(overlay);
  const sheet = { role: 'dialog', className: 'chart-sheet', overlayClassName: 'sheet-overlay' };
  ({ overlay } = modalOverlay({ ...sheet, onOutside: close },
    h('div', { class: 'chart-sheet-head' },
      h('h2', {}, 'Bandwidth-latency curves', hint(CURVE_HINT)),
      button('Close', { 'data-context-action': 'local', 'data-escape-action': '', onclick: close })),
    row, keyboardReadout(slot)));
  opener.focus({ preventScroll: true });  // the focus comes back here on closing
  document.body.appendChild(overlay);
  // Drawn at once, so the chart takes the focus before the focus trap gives it to the first
  // control: the curve hint, whose bubble would cover the chart.
  attach().update(summary.curves, summary.theoreticalGbs);
  slot.querySelector(':scope > svg.chart')?.focus({ preventScroll: true });
}

function chartCard(summary) {
  const curves = summary.curves || [];
  if (!curves.some((curve) => (curve.points || []).length > 0)) return null;
  const enlarge = button('Enlarge', { onclick: () => openEnlarged(summary, enlarge) });
  const { row, slot, attach } = chartRow(curves, summary.theoreticalGbs, 420, 200);
  const card = h('div', { class: 'card chart-card arriving' }, chartHead(enlarge), row,
    keyboardReadout(slot), dataTable(tableCurves(curves)));
  card.attach = attach;
  return card;
}

// Builds the screen in its loading state; returns { element, fill(summary), fail(text, retry) }.
export function resultsView({ mode, folder, back, curvesComplete = true, entry = null }) {
  const status = runStatus(entry);
  const texts = statusTexts(status, mode, entry);
  const source = h('p', { class: 'results-source mono', title: folder }, lastPathPart(folder));
  let record = null;
  let saving = false;
  const saveButton = h('button', {
    type: 'button', class: 'btn btn-ghost', 'data-context-action': 'global',
    onclick: () => save(),
  }, 'Save PNG + PDF');
  const showSaveState = () => {
    saveButton.textContent = record ? 'Saved' : 'Save PNG + PDF';
    if (record) saveButton.title = `Saved in ${record.directory}`;
    else saveButton.removeAttribute('title');
  };
  const openFolder = () => invoke('open_folder', { path: folder })
    .catch((error) => folderError(errorText(error), openFolder));
  const body = h('div', { class: 'results-body' },
    mode === 'quick'
      ? h('div', { class: 'tiles tiles-quick' }, [1, 2, 3, 4].map(() => placeholder(3, 'tile')))
      : h('div', { class: 'headline' }, placeholder(4, 'score-panel'),
        h('div', { class: 'tiles' }, [1, 2, 3].map(() => placeholder(3, 'tile')))),
    h('div', { class: 'card chart-card' },
      chartHead(h('button', { type: 'button', class: 'btn btn-ghost', disabled: true }, 'Enlarge')),
      h('div', { class: 'placeholder' }, h('span', { class: 'placeholder-line' }))));
  const element = h('section', { class: 'screen results-screen', 'data-screen': 'results' },
    h('div', { class: 'screen-top' },
      h('div', {},
        h('h1', {}, mode === 'quick' ? 'Your system profile' : 'Qorm results'),
        source,
        h('p', { class: 'results-status' },
          h('span', { class: `badge status-${status}` }, texts.badge), ' ', texts.detail)),
      h('div', { class: 'results-actions' },
        h('button', {
          type: 'button', class: 'btn btn-ghost', onclick: () => exportDialog(folder),
        }, 'Export encrypted'),
        saveButton,
        h('button', {
          type: 'button', class: 'btn btn-ghost', 'data-context-action': 'global',
          onclick: openFolder,
        }, 'Open folder'),
        h('button', {
          type: 'button', class: 'btn btn-ghost', 'data-context-action': 'global',
          'data-escape-action': '', onclick: () => back(),
        }, 'Back'))),
    body);

  async function save() {
    if (saving) return;
    saving = true;
    setUnavailable(saveButton, true);
    saveButton.textContent = 'Saving…';
    try {
      const png = await saveCapture(element);
      record = await invoke('save_results', { folder, png, scale: 2 });
    } catch (error) {
      feedback({
        title: 'Export could not be saved', text: 'Check folder permissions and try again.',
        details: errorText(error), action: { label: 'Try again', run: () => save() },
      });
    } finally {
      saving = false;
      setUnavailable(saveButton, false);
      showSaveState();
    }
  }

  // Whether captures of this run exist. Asked once the summary has loaded or failed and only
  // while the screen is up: the question waits its turn behind other workspace commands.
  let asked = false;
  function askSaved() {
    if (asked || !element.isConnected) return;
    asked = true;
    invoke('saved_results', { folder }, { wanted: () => element.isConnected }).then((saved) => {
      if (saved && !record && !saving) {
        record = saved;
        showSaveState();
      }
    }).catch(() => {});
  }

  function fail(text, retry) {
    replaceChildrenOf(body, h('div', { class: 'card alert-card', role: 'alert' },
      h('h2', {}, 'Results could not be read'),
      h('p', {}, 'Check that the data folder is still available.'),
      details(text),
      h('div', { class: 'screen-actions' },
        retry && button('Try again', { kind: 'primary', onclick: () => retry() }),
        button('Open folder', { onclick: openFolder }))));
  }

  function fill(summary) {
    let headline;
    let chart;
    try {
      headline = mode === 'quick'
        ? h('div', { class: 'tiles tiles-quick arriving' }, quickTiles(summary))
        : h('div', { class: 'headline arriving' }, scorePanel(summary, status, curvesComplete),
          h('div', { class: 'tiles' }, fullTiles(summary)));
      chart = chartCard(summary);
    } catch (error) {
      fail(errorText(error));
      return;
    }
    source.textContent = summary.directory ?? folder;
    source.title = summary.directory ?? folder;
    replaceChildrenOf(body, headline, chart);
    if (chart) chart.attach();
  }

  return { element, fill, fail, askSaved };
}

// Fills a view at the end of a run: from the cache, from a load in flight, or from a new load.
// Resolves when the view is filled or failed; the caller asks for its captures once it is shown.
export async function fillResults(view, folder) {
  const cached = cacheGet(state.resultsCache, folder);
  if (cached) {
    view.fill(cached);
    return;
  }
  let load = state.loadsInFlight.get(folder);
  if (!load) {
    load = invoke('load_metrics', { folder });
    state.loadsInFlight.set(folder, load);
    load.then((summary) => cachePut(state.resultsCache, folder, summary), () => {})
      .finally(() => { if (state.loadsInFlight.get(folder) === load) state.loadsInFlight.delete(folder); });
  }
  try {
    view.fill(await load);
  } catch (error) {
    const retry = () => invoke('load_metrics', { folder }).then((summary) => {
      cachePut(state.resultsCache, folder, summary);
      if (view.element.isConnected) view.fill(summary);
    }, (again) => {
      if (view.element.isConnected) view.fail(errorText(again), retry);
    });
    view.fail(errorText(error), retry);
  }
}

// The results at the end of a run: the running screen stays until the figures are in, and
// gives way to them only while `current()` still holds (the run was not left meanwhile).
export async function showRunResults({ mode, folder, current }) {
  const view = resultsView({ mode, folder, back: () => go('home', { direction: 'back', mode }) });
  await fillResults(view, folder);
  if (!current()) return;
  leaveRun();
  show(view.element, 'settle');
  view.askSaved();
}

// Opens a saved run from the history (its `list_runs` row).
export function openResults(row) {
  const token = state.navigationToken.take();
  const view = resultsView({
    mode: row.mode ?? 'full', folder: row.folder, back: () => go('history', { direction: 'back', returnTo: row.folder }),
    curvesComplete: row.curveComplete !== false, entry: row,
  });
  const cached = cacheGet(state.resultsCache, row.folder);
  if (cached) view.fill(cached);
  show(view.element, 'forward');
  if (cached) {
    view.askSaved();
    return;
  }
  const current = () => state.navigationToken.isCurrent(token) && view.element.isConnected;
  invoke('load_metrics', { folder: row.folder }, { wanted: current }).then((summary) => {
    cachePut(state.resultsCache, row.folder, summary);
    if (current()) view.fill(summary);
  }, (error) => {
    if (current()) view.fail(errorText(error), () => openResults(row));
  }).finally(() => { if (current()) view.askSaved(); });
}
