// The setup screens that clone (install) and build the benchmark, following the setup events.
import { connect } from '../connect.js';
import { h, setStyle } from '../dom.js';
import { invoke, listen } from '../ipc.js';
import { leaveSetup } from '../leave.js';
import { go, show } from '../navigation.js';
import { errorText } from '../rules/errors.js';
import { setChangeFolderEnabled } from '../statusbar.js';
import { state } from '../state.js';
import { waitingScreen } from './waiting.js';

// The root a retry names.
function retryRoot(root) {
  return root || state.environment?.projectRoot || 'the selected Qorm checkout';
}

// The progress figures of a setup fraction, clamped to 0..1.
export function setupFigures(fraction) {
  const clamped = Math.min(Math.max(Number(fraction) || 0, 0), 1);
  return { width: `${(clamped * 100).toFixed(1)}%`, text: `${Math.round(clamped * 100)}%` };
}

function installScreen() {
  const line = h('p', { class: 'setup-line' }, 'Preparing the download');
  const fill = h('div', { class: 'progress-fill' });
  setStyle(fill, { width: '0%' });
  const percent = h('span', { class: 'figure setup-percent' }, '0%');
  const bar = h('div', {
    class: 'progress', role: 'progressbar', 'aria-label': 'Download progress',
    'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0',
  }, fill);
  const element = h('section', { class: 'screen install-screen', 'data-screen': 'install' },
    h('h1', {}, 'Installing Qorm'),
    h('p', { class: 'lead' }, 'The app is downloading and configuring the Qorm checkout.'),
    h('div', { class: 'card setup-progress', role: 'status', 'aria-live': 'polite' },
      line, h('div', { class: 'setup-bar' }, bar, percent)));
  return {
    element,
    progress({ text, fraction }) {
      if (text !== undefined) line.textContent = text;
      const figures = setupFigures(fraction);
      setStyle(fill, { width: figures.width });
      bar.setAttribute('aria-valuenow', figures.text.slice(0, -1));
      percent.textContent = figures.text;
    },
  };
}

function buildScreen(warning) {
  const element = waitingScreen({
    title: 'Preparing Qorm',
    line: 'Compiling the benchmark for this computer. This can take a few minutes.',
    warning, name: 'build',
  });
  return {
    element,
    progress({ text }) {
      if (text !== undefined) element.line.textContent = text;
    },
  };
}

// Runs one setup command on its screen, following the setup events until it is done.
async function runSetup(screen, command, retry, done) {
  leaveSetup();
  show(screen.element, 'replace');
  setChangeFolderEnabled(false);
  let removers;
  let root = null;
  const mine = () => state.setupSubscriptions === unsubscribe;
  const unsubscribe = () => removers && removers.forEach((remove) => remove());
  const subscriptions = await Promise.allSettled([
    listen('setup:progress', (event) => { if (mine()) screen.progress(event.payload || {}); }),
    listen('setup:done', (event) => {
      if (!mine()) return;
      leaveSetup();
      done(event.payload || {}, root);
    }),
    listen('setup:failed', (event) => {
      if (!mine()) return;
      leaveSetup();
      go('setup-error', { text: errorText(event.payload), retry: () => retry(root) });
    }),
  ]);
  removers = subscriptions.filter((s) => s.status === 'fulfilled').map((s) => s.value);
  const refused = subscriptions.find((s) => s.status === 'rejected');
  if (refused || !screen.element.isConnected) {
    unsubscribe();
    if (!refused) return;
    setChangeFolderEnabled(true);
    go('setup-error', { text: errorText(refused.reason), retry: () => retry(root) });
    return;
  }
  state.setupSubscriptions = unsubscribe;
  try {
    const result = await invoke(command);
    if (!mine()) return;
    if (result === null || result === undefined) {
      go('setup-choice');
      return;
    }
    root = result;
  } catch (error) {
    if (!mine()) return;
    leaveSetup();
    go('setup-error', { text: errorText(error), retry: () => retry(root) });
  }
}

// The clone screen: installs a checkout, then always builds it.
export function install() {
  return runSetup(installScreen(), 'install_qorm', () => go('setup-choice'),
    (payload) => build(payload.root));
}

// Builds the checkout at `root` (shown only); options: { warning, onDone } (default: connect).
export function build(root, options = {}) {
  const onDone = options.onDone || connect;
  return runSetup(buildScreen(options.warning), 'build_qorm',
    (kept) => build(retryRoot(kept || root), options),
    (payload) => {
      if (payload.qormCompiled) onDone();
      else build(payload.root, options);
    });
}
