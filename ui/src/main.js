// The page script of the main window: the start sequence that decides the first screen.
import { connect } from './connect.js';
import { installContextMenu } from './dialogs/context_menu.js';
import { closeDialog } from './dialogs/close.js';
import { feedback } from './dialogs/feedback.js';
import { installFocusTrap } from './dialogs/focus_trap.js';
import { installHints } from './dialogs/hints.js';
import { installEscape } from './escape.js';
import { invoke, listen } from './ipc.js';
import { screens } from './screens/index.js';
import { wireStatusLinks } from './statusbar.js';
import { state } from './state.js';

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
        : { label: 'Previous results', run: () => screens.showHistory('forward') },
    });
  }).catch(() => {});

  try {
    const installation = await invoke('installation_check');
    if (!installation.ok) {
      screens.setupChoice();
      return;
    }
    if (!installation.qormCompiled) {
      screens.build(installation.root ?? 'the selected Qorm checkout');
      return;
    }
  } catch {
    // connect decides
  }
  await connect();
}

start();
