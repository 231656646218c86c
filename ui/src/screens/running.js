// Starting a run and the running screen: stage, progress, time estimate, live curves, the
// "While you wait" texts, cancellation, and where the run's end leads.
import { chartSlot, CURVE_HINT, legend } from '../chart/index.js';
import { hint } from '../dialogs/hints.js';
import { feedback } from '../dialogs/feedback.js';
import { actionRow, button, closeOverlay, modalOverlay } from '../dialogs/modal.js';
import { h, onCleanup, prefersReducedMotion, setStyle } from '../dom.js';
import { dropUnwantedRequests, invoke, listen } from '../ipc.js';
import { leaveRun } from '../leave.js';
import { expand, go, show } from '../navigation.js';
import { errorText } from '../rules/errors.js';
import { clockTime, formatCount, formatElapsed, runStamp } from '../rules/format.js';
import {
  enoughPoints, measuredPoints, nextFraction, progressFigures, remainingText, WAITING_FOR_POINT,
} from '../rules/run_progress.js';
import { shuffledOrder, WAIT_TEXTS } from '../rules/wait_texts.js';
import { setChangeFolderEnabled, showStatusPath } from '../statusbar.js';
import { state } from '../state.js';
import { emblem } from './emblem.js';

const STALE_WARNING = 'The Qorm binary was not found, so the benchmark could not continue. It '
  + 'will start again from the beginning once Qorm is compiled.';
const LIVE_RATIOS = [0, 100];

// The root a rebuild names: the installation's, the environment's, or a plain description.
export function retryRoot(root) {
  return root || state.environment?.projectRoot || 'the selected Qorm checkout';
}

// Two animation frames or `limit` ms, whichever comes first: a hidden view draws no frames.
function afterFrames(limit) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limit);
    requestAnimationFrame(() => requestAnimationFrame(() => {
      clearTimeout(timer);
      resolve();
    }));
  });
}

// Starts a run of `mode` ("full" with a `tier`, or "quick"); `source` is the card it grows from.
export async function startRun(mode, tier, live = state.liveCurves, source = null) {
  if (state.startInPreparation || state.currentRunScreen) return;
  const restart = () => restartRun(mode, tier, live);
  state.startInPreparation = true;
  setChangeFolderEnabled(false);
  let installation = null;
  try {
    installation = await invoke('installation_check');
  } catch {
    // a failed check does not stop the start
  }
  state.startInPreparation = false;
  if (!state.currentRunScreen) setChangeFolderEnabled(true);
  if (installation && installation.qormCompiled === false) {
    if (installation.ok) go('build', { root: retryRoot(installation.root), onDone: restart });
    else go('setup-choice');
    return;
  }

  const token = state.runToken.take();
  const run = runningScreen(mode, tier, !!live);
  state.currentRunScreen = run;
  setChangeFolderEnabled(false);
  if (source && source.isConnected) expand(source, '.running-screen', run.element);
  else show(run.element, 'forward');
  const guard = () => !run.cancelled && state.runToken.isCurrent(token)
    && state.currentRunScreen === run;
  run.guard = guard;

  const handlers = {
    'run:plan': (payload) => run.plan(payload),
    'run:stage': (payload) => run.stage(payload),
    'run:progress': (payload) => run.progress(payload),
    'run:curves': (payload) => run.curves(payload),
    'run:done': (payload) => runDone(run, payload),
    'run:failed': (text) => runEnded(run, errorText(text), false, restart),
    'run:stale': (text) => runEnded(run, errorText(text), true, restart),
  };
  const subscriptions = await Promise.allSettled(Object.entries(handlers).map(
    ([name, handle]) => listen(name, (event) => { if (guard()) handle(event.payload); })));
  const removers = subscriptions.filter((s) => s.status === 'fulfilled').map((s) => s.value);
  const unsubscribe = () => removers.forEach((remove) => remove());
  const refused = subscriptions.find((s) => s.status === 'rejected');
  if (refused) {
    unsubscribe();
    if (!state.runToken.isCurrent(token)) return;
    leaveRun();
    go('attention', {
      text: `Could not monitor the benchmark.\n\n${errorText(refused.reason)}`, retry: restart,
    });
    return;
  }
  if (!guard()) {
    unsubscribe();
    return;
  }
  state.runSubscriptions = unsubscribe;
  const args = { mode, livePlot: !!live, stamp: runStamp(new Date()) };
  if (mode === 'full') args.tier = tier;
  // The start may wait behind another workspace command; a run cancelled meanwhile is never sent.
  run.started = invoke('start_run', args, { wanted: guard }).catch((error) => {
    if (guard()) runEnded(run, errorText(error), false, restart);
  });
}

// Starts the same run again after a rebuild or a retry, with a fresh environment.
async function restartRun(mode, tier, live) {
  try {
    state.environment = await invoke('environment');
    showStatusPath(state.environment.projectRoot);
  } catch {
    // the start decides
  }
  return startRun(mode, tier, live, null);
}

// A failed or stale run: the attention screen, or a rebuild when the benchmark is gone.
async function runEnded(run, text, stale, restart) {
  let answer = null;
  try {
    answer = await invoke('installation_check');
  } catch {
    answer = null;
  }
  if (!run.guard()) return;
  leaveRun();
  if (!answer || (!stale && answer.qormCompiled)) {
    go('attention', { text, retry: restart });
  } else if (answer.ok) {
    go('build', { root: retryRoot(answer.root), warning: STALE_WARNING, onDone: restart });
  } else {
    go('setup-choice');
  }
}

// The run's results: the running screen stays until the metrics are in.
function runDone(run, payload) {
  const { mode, folder } = payload;
  return go('run-results', { mode, folder, current: () => run.guard() });
}

// The progress figures sit in flex rows: they are blocks, not spans, because WebKitGTK leaves a
// text-only span that is a flex item out of the accessibility tree.
function fact(label, value) {
  return h('div', { class: 'run-fact' }, h('div', { class: 'run-fact-label' }, label), value);
}

// Builds the running screen and returns its controller.
function runningScreen(mode, tier, live) {
  const started = new Date();
  const run = {
    mode, tier, live, cancelled: false, cancelChoice: null, guard: () => false,
    started: Promise.resolve(),
  };
  let shown = 0;
  let etaSeen = false;
  let latest = null;
  let enlarged = null;
  let disposed = false;
  const timers = [];

  const kicker = mode === 'full'
    ? `Full run · ${tier ? tier[0].toUpperCase() + tier.slice(1) : ''}`
    : 'Quick evaluation';
  const heading = h('h1', {}, 'Benchmark in progress');
  const stageLine = h('p', { class: 'run-stage lead' }, 'Starting the benchmark');
  const cancelButton = h('button', {
    type: 'button', class: 'btn btn-ghost run-cancel', 'data-context-action': 'global',
    'data-escape-action': '', onclick: () => cancel(),
  }, 'Cancel');
  const percent = h('div', { class: 'figure run-percent' }, '0%');
  const remaining = h('div', { class: 'run-remaining' }, WAITING_FOR_POINT);
  const fill = h('div', { class: 'progress-fill' });
  const bar = h('div', {
    class: 'progress run-progress', role: 'progressbar', 'aria-label': 'Benchmark progress',
    'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0',
  }, fill);
  setStyle(fill, { width: '0%' });
  const points = h('div', { class: 'figure run-fact-value' }, '0');
  const elapsed = h('div', { class: 'figure run-fact-value' }, '0m 0s');

  const order = shuffledOrder(WAIT_TEXTS.length);
  let textIndex = 0;
  const waitText = h('p', { class: 'wait-text' }, WAIT_TEXTS[order[0]]);
  let fade = null;

  const chartArea = h('div', { class: 'live-chart', role: 'group', 'aria-label': 'Live bandwidth-latency curves' });
  const enlargeButton = h('button', {
    type: 'button', class: 'btn btn-ghost btn-small', disabled: true,
    onclick: () => openEnlarged(),
  }, 'Enlarge');
  const chartCard = live
    ? h('div', { class: 'card run-chart-card' },
      h('div', { class: 'chart-head' },
        h('h2', { class: 'chart-title' }, 'Bandwidth-latency curves', hint(CURVE_HINT)),
        h('div', { class: 'chart-head-side' }, enlargeButton)),
      h('div', { class: 'chart-row' }, chartArea, legend(LIVE_RATIOS, '0:100', '100:0')))
    : h('div', { class: 'card run-chart-card run-chart-placeholder' },
      h('div', { class: 'run-placeholder' }, emblem({ traces: false })));

  const element = h('section', { class: 'screen running-screen', 'data-screen': 'running' },
    h('div', { class: 'screen-top' },
      h('div', {}, h('p', { class: 'eyebrow run-kicker' }, kicker), heading, stageLine),
      cancelButton),
    h('div', { class: 'card run-progress-card' },
      h('div', { class: 'run-progress-head' }, percent, remaining),
      bar,
      h('div', { class: 'run-facts' },
        mode === 'full' && fact('Points', points),
        fact('Started', h('div', { class: 'figure run-fact-value' }, clockTime(started))),
        fact('Elapsed', elapsed)),
      h('div', { class: 'wait-box' }, h('p', { class: 'eyebrow' }, 'While you wait'), waitText)),
    chartCard);

  timers.push(setInterval(() => {
    elapsed.textContent = formatElapsed((Date.now() - started.getTime()) / 1000);
  }, 10000));
  timers.push(setInterval(nextText, 15000));

  function nextText() {
    textIndex = (textIndex + 1) % order.length;
    const text = WAIT_TEXTS[order[textIndex]];
    clearTimeout(fade);
    fade = null;
    if (prefersReducedMotion()) {
      waitText.textContent = text;
      return;
    }
    waitText.classList.add('is-fading');
    fade = setTimeout(() => {
      waitText.textContent = text;
      waitText.classList.remove('is-fading');
      fade = null;
    }, 220);
  }

  // The live chart, made at the first curves: drawn at the area's size, colours fixed to the
  // range 0 to 100.
  let liveChart = null;
  const liveSlot = (slot, minWidth, minHeight) => chartSlot(slot, {
    minWidth, minHeight, curves: latest, colourRatios: LIVE_RATIOS,
  });

  function finalising(on) {
    element.classList.toggle('is-finalising', on);
    if (on) bar.setAttribute('aria-busy', 'true');
    else bar.removeAttribute('aria-busy');
  }

  run.plan = ({ totalPoints } = {}) => {
    if (mode === 'full' && totalPoints > 0) points.textContent = formatCount(totalPoints);
  };
  run.stage = ({ text, determinate } = {}) => {
    stageLine.textContent = text ?? '';
    if (determinate === false) {
      finalising(true);
      percent.textContent = progressFigures(shown).text;
      remaining.textContent = 'Measurements complete · Finalising results';
    } else {
      finalising(false);
    }
  };
  run.progress = ({ fraction, eta } = {}) => {
    const next = nextFraction(shown, fraction);
    if (next === null) return;
    shown = next;
    const figures = progressFigures(shown);
    setStyle(fill, { width: figures.width });
    bar.setAttribute('aria-valuenow', String(figures.value));
    percent.textContent = figures.text;
    const text = remainingText(eta, etaSeen);
    if (eta) etaSeen = true;
    if (text !== null) remaining.textContent = text;
  };
  run.curves = ({ curves } = {}) => {
    if (!live) return;
    const count = measuredPoints(curves);
    if (!enoughPoints(mode, count)) return;
    latest = curves;
    if (liveChart) liveChart.update(latest);
    else liveChart = liveSlot(chartArea, 420, 200);
    chartArea.setAttribute('aria-label', `${count} measured points shown`);
    enlargeButton.disabled = false;
    if (enlarged) enlarged.chart.update(latest);
  };

  function openEnlarged() {
    if (enlarged || !latest) return;
    const slot = h('div', { class: 'enlarged-chart' });
    const close = () => {
      if (!enlarged) return;
      enlarged.chart.disconnect();
      closeOverlay(enlarged.overlay);
      enlarged = null;
    };
    const closeButton = button('Close', {
      kind: 'ghost', 'data-context-action': 'local', 'data-escape-action': '', onclick: close,
    });
    const sheet = { role: 'dialog', className: 'chart-sheet', overlayClassName: 'sheet-overlay' };
    const { overlay } = modalOverlay({ ...sheet, onOutside: close },
      h('div', { class: 'chart-sheet-head' },
        h('h2', {}, 'Live bandwidth-latency curves', hint(CURVE_HINT)), closeButton),
      h('div', { class: 'chart-row' }, slot, legend(LIVE_RATIOS, '0:100', '100:0')));
    enlargeButton.focus({ preventScroll: true });  // the focus comes back here on closing
    document.body.appendChild(overlay);
    enlarged = { overlay, chart: liveSlot(slot, 480, 320), close };
    closeButton.focus();
  }

  // Asks how to cancel: "keep", "delete" or null (continue).
  function askCancel() {
    return new Promise((resolve) => {
      let overlay;
      const answer = (choice) => {
        // Continuing ends the routine: Cancel is enabled before the dialog goes, so that the
        // focus can return to it.
        if (!choice && !disposed) cancelButton.disabled = false;
        closeOverlay(overlay);
        resolve(choice);
      };
      const keep = button('Cancel and keep data', {
        kind: 'primary', 'data-context-action': 'local', onclick: () => answer('keep'),
      });
      ({ overlay } = modalOverlay({ className: 'cancel-dialog', onOutside: () => answer(null) },
        h('h2', {}, 'Cancel benchmark?'),
        h('p', { class: 'modal-text' },
          'Choose whether to keep the incomplete measurements for inspection.'),
        actionRow(keep,
          button('Cancel and delete data', {
            kind: 'danger', 'data-context-action': 'local', onclick: () => answer('delete'),
          }),
          button('Continue benchmark', {
            kind: 'ghost', 'data-context-action': 'local', 'data-escape-action': '',
            onclick: () => answer(null),
          }))));
      onCleanup(element, () => { if (overlay.isConnected) answer(null); });
      document.body.appendChild(overlay);
      keep.focus();
    });
  }

  async function cancel() {
    if (cancelButton.disabled) return;
    cancelButton.disabled = true;
    let choice = run.cancelChoice;
    if (!choice) {
      choice = await askCancel();
      if (!choice || disposed) {
        if (!disposed) cancelButton.disabled = false;
        return;
      }
    }
    run.cancelChoice = choice;
    run.cancelled = true;
    heading.textContent = 'Cancelling benchmark';
    stageLine.textContent = choice === 'delete'
      ? 'Stopping workers and removing incomplete data'
      : 'Stopping workers and preserving incomplete data';
    remaining.textContent = 'Please wait';
    cancelButton.textContent = 'Cancelling…';
    finalising(true);
    await afterFrames(100);
    // A cancel that reached the shell before the start would be cleared by it and the run would
    // go on: a start still waiting is dropped, one already sent is let answer first.
    dropUnwantedRequests();
    await run.started;
    try {
      await invoke('cancel_run', { discardOutput: choice === 'delete' });
    } catch (error) {
      if (disposed) return;
      heading.textContent = 'Cancellation needs attention';
      stageLine.textContent = 'Retry to confirm all workers have stopped.';
      remaining.textContent = '';
      cancelButton.textContent = 'Retry cancel';
      cancelButton.disabled = false;
      finalising(false);
      feedback({
        title: 'Cancellation could not be confirmed',
        text: 'Retry to confirm all workers have stopped.',
        details: errorText(error),
        action: { label: 'Retry cancellation', run: () => cancelButton.click() },
      });
      return;
    }
    if (state.currentRunScreen === run) go('home', { direction: 'back', mode });
  }

  run.element = element;
  run.dispose = () => {
    if (disposed) return;
    disposed = true;
    timers.forEach(clearInterval);
    clearTimeout(fade);
    if (liveChart) liveChart.disconnect();
    if (enlarged) enlarged.close();
  };
  onCleanup(element, run.dispose);
  return run;
}
