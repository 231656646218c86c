// The overlay and modal box that the dialogs share.
import { h, removeElement } from '../dom.js';

// Builds an overlay holding a modal with `role` ("alertdialog" or "dialog"); a click on the
// overlay outside the modal runs `onOutside`. `overlayClassName` "sheet-overlay" makes the modal
// a sheet that fills the window. Returns { overlay, modal }.
export function modalOverlay({
  role = 'alertdialog', className = '', overlayClassName = '', onOutside,
}, ...children) {
  const modal = h('div', { class: `modal ${className}`.trim(), role, 'aria-modal': 'true' },
    ...children);
  const overlay = h('div', { class: `overlay ${overlayClassName}`.trim() }, modal);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay && onOutside) onOutside();
  });
  return { overlay, modal };
}

export function closeOverlay(overlay) {
  removeElement(overlay);
}

// A row of dialog buttons.
export function actionRow(...buttons) {
  return h('div', { class: 'modal-actions' }, ...buttons);
}

export function button(label, { kind = 'ghost', onclick, ...attrs } = {}) {
  return h('button', { type: 'button', class: `btn btn-${kind}`, onclick, ...attrs }, label);
}
