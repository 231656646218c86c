// The setup choice (locate an existing checkout or install one), the locate flow and the setup
// error dialog.
import { h, removeElement } from '../dom.js';
import { connect } from '../connect.js';
import { invoke } from '../ipc.js';
import { leaveSetup } from '../leave.js';
import { go, show } from '../navigation.js';
import { errorText, trimError } from '../rules/errors.js';
import { isDropped } from '../rules/guarded_queue.js';
import { appRoot, state } from '../state.js';

function choiceScreen() {
  const card = (title, text, label, run) => h('div', { class: 'card setup-card' },
    h('h2', {}, title), h('p', { class: 'muted' }, text),
    h('button', { type: 'button', class: 'btn btn-primary', 'data-context-action': 'global', onclick: run },
      label));
  return h('section', { class: 'screen setup-choice-screen', 'data-screen': 'setup-choice' },
    h('h1', {}, 'Connect the app to Qorm'),
    h('p', { class: 'lead' }, 'Choose an existing Qorm folder or download the official benchmark.'),
    h('div', { class: 'setup-cards' },
      card('Use an existing checkout',
        'Select the checkout or a folder inside it. Qorm remembers your choice.',
        'Locate existing Qorm', () => locate(setupChoice)),
      card('Install Qorm', 'Download and configure the official repository.', 'Install Qorm',
        () => go('install'))));
}

export function setupChoice() {
  leaveSetup();
  show(choiceScreen(), 'replace');
}

// The locate flow; `retry` is what its error dialog's "Try again" runs.
export async function locate(retry) {
  if (state.currentRunScreen || state.startInPreparation || state.setupSubscriptions) return;
  let installation;
  try {
    const path = await invoke('locate_qorm');
    if (path === null || path === undefined) return;
    state.systemReport = null;
    installation = await invoke('installation_check');
  } catch (error) {
    if (isDropped(error)) return;  // a newer locate took its place
    setupError(errorText(error), retry);
    return;
  }
  if (installation.qormCompiled) connect();
  else go('build', { root: installation.root });
}

// The locate flow from the error dialog, with itself as retry.
function chooseAnother() {
  locate(chooseAnother);
}

// A fresh setup choice with a modal alert over it that explains what failed.
export function setupError(text, retry) {
  setupChoice();
  let dialog;
  const again = h('button', {
    type: 'button', class: 'btn btn-primary', 'data-context-action': 'local',
    onclick: () => {
      removeElement(dialog);
      retry();
    },
  }, 'Try again');
  dialog = h('div', { class: 'overlay setup-error-overlay' },
    h('div', {
      class: 'modal setup-error', role: 'alertdialog', 'aria-modal': 'true', 'data-escape-dismiss': '',
    },
    h('h2', {}, 'Qorm could not be prepared'),
    h('p', { class: 'modal-text error-lines' }, trimError(text)
      || 'Check access to the checkout and that the local build tools are available.'),
    h('p', { class: 'modal-text' }, 'If the problem is the checkout itself, an older version of '
      + 'Qorm, say, another one can be used instead.'),
    h('div', { class: 'modal-actions' }, again,
      h('button', {
        type: 'button', class: 'btn btn-ghost', 'data-context-action': 'local',
        onclick: () => {
          removeElement(dialog);
          chooseAnother();
        },
      }, 'Choose another Qorm folder'))));
  appRoot().appendChild(dialog);
  again.focus();
}
