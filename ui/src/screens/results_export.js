// The "Export encrypted" dialog: a password typed twice, then the archive's place from the shell.
import { details } from '../dialogs/details.js';
import { button, closeOverlay, modalOverlay } from '../dialogs/modal.js';
import { h, setUnavailable } from '../dom.js';
import { invoke } from '../ipc.js';
import { errorText } from '../rules/errors.js';

const MIN_PASSWORD = 12;
const MAX_PASSWORD = 1024;

// The refusal of a password pair, or '' when it can be sent.
export function passwordProblem(password, confirmation) {
  if (password !== confirmation) return 'The passwords do not match.';
  if (Array.from(password).length < MIN_PASSWORD) return 'Use a password of at least 12 characters.';
  return '';
}

export function exportDialog(folder) {
  let busy = false;
  let overlay;
  const password = h('input', {
    type: 'password', id: 'archive-password', autocomplete: 'new-password',
    minlength: String(MIN_PASSWORD), maxlength: String(MAX_PASSWORD),
  });
  const confirmation = h('input', {
    type: 'password', id: 'archive-confirm', autocomplete: 'new-password',
    maxlength: String(MAX_PASSWORD),
  });
  const status = h('div', { class: 'form-status', role: 'status', 'aria-live': 'polite' });
  const close = () => {
    if (busy) return;
    password.value = '';
    confirmation.value = '';
    closeOverlay(overlay);
  };
  const cancel = button('Cancel', { 'data-escape-action': '', onclick: close });
  const submit = h('button', { type: 'submit', class: 'btn btn-primary' }, 'Export');
  // The submit button keeps the focus while the shell's save dialog is open, and so has it again
  // when that dialog closes.
  const setBusy = (on) => {
    busy = on;
    for (const control of [password, confirmation, cancel]) control.disabled = on;
    setUnavailable(submit, on);
    form.setAttribute('aria-busy', String(on));
  };
  // The page checks the password itself (in code points, with its own sentences); the view's
  // own form checks would stop a typed short password before the page could say why.
  const form = h('form', {
    class: 'export-form', novalidate: true,
    onsubmit: async (event) => {
      event.preventDefault();
      if (busy) return;
      const problem = passwordProblem(password.value, confirmation.value);
      if (problem) {
        status.textContent = problem;
        password.focus();
        return;
      }
      const secret = password.value;
      submit.focus({ preventScroll: true });
      setBusy(true);
      status.textContent = 'Choose where to save the archive…';
      password.value = '';
      confirmation.value = '';
      try {
        const path = await invoke('export_encrypted_run', { folder, password: secret });
        busy = false;
        if (path === null || path === undefined) {
          close();
          return;
        }
        const done = button('Done', { kind: 'primary', 'data-escape-action': '', onclick: close });
        form.replaceWith(h('div', { class: 'export-done' },
          h('p', {}, 'Encrypted archive saved.'), h('p', { class: 'mono' }, String(path)),
          h('div', { class: 'modal-actions' }, done)));
        done.focus();
      } catch (error) {
        setBusy(false);
        status.replaceChildren('Export failed. Check the destination and try again.',
          details(errorText(error)));
        submit.textContent = 'Try again';
        password.focus();
      }
    },
  },
  h('label', { for: 'archive-password' }, 'Password'), password,
  h('label', { for: 'archive-confirm' }, 'Confirm password'), confirmation,
  status,
  h('div', { class: 'modal-actions' }, cancel, submit));
  ({ overlay } = modalOverlay({ role: 'dialog', className: 'export-dialog', onOutside: close },
    h('h2', {}, 'Export encrypted results'),
    h('p', { class: 'modal-text' }, '12+ characters. Keep the password to restore the archive. '
      + 'Original files remain unencrypted on this computer.'),
    form));
  document.body.appendChild(overlay);
  password.focus();
  return overlay;
}
