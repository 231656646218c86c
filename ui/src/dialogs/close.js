// The close dialog: asks before the program ends, from Escape on Home or from the shell's
// "app:close-requested" (forced).
import { details } from './details.js';
import { actionRow, button, closeOverlay, modalOverlay } from './modal.js';
import { h } from '../dom.js';
import { invoke } from '../ipc.js';
import { errorText } from '../rules/errors.js';
import { currentScreenName, state } from '../state.js';

export function closeDialog(forced = false) {
  if (document.querySelector('[aria-modal="true"]')) return;
  if (!forced && (state.currentRunScreen || currentScreenName() !== 'home')) return;

  const opener = document.activeElement;
  const busy = !!(state.currentRunScreen || state.setupSubscriptions);
  const text = h('p', { class: 'modal-text' }, busy
    ? 'Qorm will stop the active workers and keep incomplete measurements before closing.'
    : 'Your saved results will be available the next time you open Qorm.');
  let overlay;
  const keepOpen = () => {
    closeOverlay(overlay);
    if (opener && opener.isConnected && opener.focus) opener.focus({ preventScroll: true });
  };
  const closeButton = button('Close Qorm', {
    kind: 'primary', 'data-context-action': 'local',
    onclick: () => {
      closeButton.disabled = true;
      closeButton.textContent = 'Closing...';
      invoke('close_application').catch((error) => {
        closeButton.disabled = false;
        closeButton.textContent = 'Close Qorm';
        text.textContent = 'Qorm could not close. Try again.';
        overlay.querySelector('.modal > .details')?.remove();
        actions.before(details(errorText(error)));
      });
    },
  });
  const keepButton = button('Keep Qorm open', {
    kind: 'ghost', 'data-context-action': 'local', 'data-escape-action': '', onclick: keepOpen,
  });
  const actions = actionRow(closeButton, keepButton);
  ({ overlay } = modalOverlay({ className: 'close-dialog', onOutside: keepOpen },
    h('h2', {}, 'Close Qorm?'), text, actions));
  document.body.appendChild(overlay);
  closeButton.focus();
  return overlay;
}
