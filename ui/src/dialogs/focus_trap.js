// The focus trap: the last shown modal is the only reachable part of the page, and the focus
// goes back where it was when the modal closes.
import { focusHeading, isShown, topModal } from '../dom.js';
import { appRoot } from '../state.js';

const FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), '
  + 'select:not([disabled]), textarea:not([disabled]), summary, [tabindex="0"]';

let lastFocused = null;
const openers = new WeakMap();
let activeModal = null;
let madeInert = [];
let titleCounter = 0;

// The focusable elements inside `root`, shown and not inert, in document order.
export function focusableIn(root) {
  return Array.from(root.querySelectorAll(FOCUSABLE))
    .filter((element) => isShown(element) && !element.closest('[inert]'));
}

export function installFocusTrap() {
  document.addEventListener('focusin', (event) => {
    const modal = event.target.closest?.('[aria-modal="true"]');
    if (modal && !openers.has(modal) && lastFocused && !modal.contains(lastFocused)) {
      openers.set(modal, lastFocused);
    }
    lastFocused = event.target;
  }, true);
  new MutationObserver(update).observe(document.body, { childList: true, subtree: true });
  window.addEventListener('keydown', onTab, { capture: true });
}

function update() {
  const modal = topModal();
  if (modal === activeModal) return;
  for (const element of madeInert) element.inert = false;
  madeInert = [];
  const previous = activeModal;
  activeModal = modal;
  if (modal) {
    if (!openers.has(modal)) openers.set(modal, document.activeElement);
    nameModal(modal);
    makeOthersInert(modal);
    if (!modal.contains(document.activeElement)) {
      // A modal under the one that closed gets its focus back where it was.
      const back = previous && openers.get(previous);
      if (back && back.isConnected && modal.contains(back)) back.focus({ preventScroll: true });
      else focusFirst(modal);
    }
  } else if (previous) {
    const opener = openers.get(previous);
    if (opener && opener.isConnected && opener.focus) opener.focus({ preventScroll: true });
    // The opener left with its screen, or cannot take the focus now: the screen's heading does.
    if (!document.activeElement || document.activeElement === document.body) {
      focusHeading(appRoot()?.firstElementChild);
    }
  }
}

function nameModal(modal) {
  if (modal.hasAttribute('aria-label') || modal.hasAttribute('aria-labelledby')) return;
  const heading = modal.querySelector('h1, h2, h3, h4, h5, h6');
  if (!heading) return;
  if (!heading.id) {
    titleCounter += 1;
    heading.id = `dialog-title-${titleCounter}`;
  }
  modal.setAttribute('aria-labelledby', heading.id);
}

function makeOthersInert(modal) {
  for (let node = modal; node && node !== document.body; node = node.parentElement) {
    const parent = node.parentElement;
    if (!parent) break;
    for (const sibling of parent.children) {
      if (sibling === node || sibling.inert) continue;
      sibling.inert = true;
      madeInert.push(sibling);
    }
  }
}

function focusFirst(modal) {
  const first = focusableIn(modal)[0];
  if (first) {
    first.focus({ preventScroll: true });
  } else {
    modal.tabIndex = -1;
    modal.focus({ preventScroll: true });
  }
}

function onTab(event) {
  // Some keymaps report Shift+Tab without a key name; its code is still Tab.
  const tab = event.key === 'Tab' || event.code === 'Tab';
  if (!tab || !activeModal || !activeModal.isConnected) return;
  const items = focusableIn(activeModal);
  const active = document.activeElement;
  let next = null;
  if (!items.length) {
    next = activeModal;
    activeModal.tabIndex = -1;
  } else if (!activeModal.contains(active)) {
    next = event.shiftKey ? items[items.length - 1] : items[0];
  } else if (!event.shiftKey && active === items[items.length - 1]) {
    next = items[0];
  } else if (event.shiftKey && (active === items[0] || active === activeModal)) {
    next = items[items.length - 1];
  }
  if (!next) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  next.focus({ preventScroll: true });
}
