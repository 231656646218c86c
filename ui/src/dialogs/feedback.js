// The feedback dialog that reports a failed action, and the folder-error dialog built on it.
import { details } from './details.js';
import { actionRow, button, closeOverlay, modalOverlay } from './modal.js';
import { h } from '../dom.js';

// Opens the dialog: title, text, optional details and an optional action { label, run }.
export function feedback({ title, text, details: detail, action }) {
  let overlay;
  const close = () => closeOverlay(overlay);
  const closeButton = button('Close', { kind: 'ghost', onclick: close, 'data-escape-action': '' });
  const actionButton = action && button(action.label, {
    kind: 'primary',
    onclick: () => {
      close();
      action.run();
    },
  });
  ({ overlay } = modalOverlay({ className: 'feedback-dialog', onOutside: close },
    h('h2', {}, title),
    h('p', { class: 'modal-text' }, text),
    detail !== undefined && detail !== null && details(detail),
    actionRow(closeButton, actionButton)));
  document.body.appendChild(overlay);
  closeButton.focus();
  return overlay;
}

// Reports that `open_folder` failed, with a retry.
export function folderError(error, retry) {
  return feedback({
    title: 'Folder could not be opened',
    text: 'Check that the folder is still available.',
    details: error,
    action: { label: 'Try again', run: retry },
  });
}
