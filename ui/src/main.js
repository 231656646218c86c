// The page script of the main window: registers the screens, then the start sequence that
// decides the first screen.
import { connect } from './connect.js';
import { installContextMenu } from './dialogs/context_menu.js';
import { closeDialog } from './dialogs/close.js';
import { feedback } from './dialogs/feedback.js';
import { installFocusTrap } from './dialogs/focus_trap.js';
import { installHints } from './dialogs/hints.js';
import { installEscape } from './escape.js';
import { invoke, listen } from './ipc.js';
import { go, registerScreens } from './navigation.js';
import { showAttention } from './screens/attention.js';
import { showCannotInspect } from './screens/cannot_inspect.js';
import { showHistory } from './screens/history.js';
import { goHome } from './screens/home.js';
import { openResults, showRunResults } from './screens/results.js';
import { startRun } from './screens/running.js';
import { locate, setupChoice, setupError } from './screens/setup_choice.js';
import { build, install } from './screens/setup_progress.js';
import { wireStatusLinks } from './statusbar.js';
import { state } from './state.js';

// The names the page goes to, each with its argument record.
registerScreens({
  'setup-choice': () => setupChoice(),
  'setup-error': ({ text, retry }) => setupError(text, retry),
  locate: ({ retry }) => locate(retry),
  install: () => install(),
  build: ({ root, warning, onDone }) => build(root, { warning, onDone }),
  'cannot-inspect': () => showCannotInspect(),
  home: ({ direction, mode }) => goHome(direction, mode),
  run: ({ mode, tier, live, source }) => startRun(mode, tier, live, source),
  'run-results': ({ mode, folder, current }) => showRunResults({ mode, folder, current }),
  results: ({ row }) => openResults(row),
  history: ({ direction, returnTo }) => showHistory(direction, { returnTo }),
  attention: ({ text, retry }) => showAttention(text, retry),
});

async function start() {
  const app = document.getElementById('app');
  if (!app) throw new Error('missing #app mount point');

  installFocusTrap();
  installContextMenu();
  installHints();
  installEscape();
  if (/mac/i.test(navigator.userAgent)) document.documentElement.classList.add('macos');

  wireStatusLinks();
  listen('app:close-requested', () => closeDialog(true)).catch(() => {});
  listen('run:cleanup-failed', (event) => {
    feedback({
      title: 'Incomplete run was kept',
      text: 'Delete it from Previous results when the benchmark has stopped.',
      details: event.payload,
      action: state.currentRunScreen
        ? undefined
        : { label: 'Previous results', run: () => go('history', { direction: 'forward' }) },
    });
  }).catch(() => {});

  try {
    const installation = await invoke('installation_check');
    if (!installation.ok) {
      go('setup-choice');
      return;
    }
    if (!installation.qormCompiled) {
      go('build', { root: installation.root ?? 'the selected Qorm checkout' });
      return;
    }
  } catch {
    // connect decides
  }
  await connect();
}

start();
