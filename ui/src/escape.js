// The Escape key, before any other listener: the context menu, then the top modal's or the
// screen's Escape action, then a dismissable modal, then the close dialog on Home.
import { closeContextMenu, contextMenuOpen } from './dialogs/context_menu.js';
import { closeDialog } from './dialogs/close.js';
import { isShown, removeElement, topModal } from './dom.js';
import { appRoot, currentScreenName, state } from './state.js';

export function installEscape() {
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    if (handleEscape()) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, { capture: true });
}

function handleEscape() {
  if (contextMenuOpen()) {
    closeContextMenu({ returnFocus: true });
    return true;
  }
  const modal = topModal();
  const action = (modal || appRoot()).querySelector('[data-escape-action]');
  if (action && isShown(action) && !action.disabled) {
    action.click();
    return true;
  }
  if (modal && modal.hasAttribute('data-escape-dismiss')) {
    removeElement(modal.closest('.overlay') || modal);
    return true;
  }
  if (!modal && currentScreenName() === 'home' && !state.currentRunScreen) {
    closeDialog(false);
    return true;
  }
  return false;
}
