// The page's own context menu: the actions of the modal or of the screen under the pointer.
import { focusHeading, h, isShown, setStyle, topModal } from '../dom.js';
import { recheck as recheckSystem } from '../screens/system_card.js';
import { appRoot, state } from '../state.js';

let menu = null;
let openedOn = null;

export function contextMenuOpen() {
  return !!menu;
}

export function closeContextMenu({ returnFocus = false } = {}) {
  if (!menu) return;
  menu.remove();
  menu = null;
  const origin = openedOn;
  openedOn = null;
  if (!returnFocus) return;
  if (origin?.isConnected) origin.focus({ preventScroll: true });
  // Left on the document the keyboard reaches nothing: the heading of the modal or screen does.
  if (!document.activeElement || document.activeElement === document.body) {
    focusHeading(topModal() || appRoot()?.firstElementChild);
  }
}

export function installContextMenu() {
  document.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    closeContextMenu();
    openMenu(event.target, event.clientX, event.clientY);
  });
  document.addEventListener('pointerdown', (event) => {
    if (menu && !menu.contains(event.target)) closeContextMenu();
  }, true);
  window.addEventListener('blur', () => closeContextMenu());
  window.addEventListener('resize', () => closeContextMenu());
  document.addEventListener('scroll', () => closeContextMenu(), true);
}

function usable(element) {
  return isShown(element) && !element.disabled && element.getAttribute('aria-disabled') !== 'true'
    && !element.closest('[inert]');
}

export function actionLabel(element) {
  return element.dataset.contextLabel || element.textContent.trim() || 'Action';
}

// The actions the menu lists for a right click on `target`.
export function collectActions(target) {
  const modal = topModal();
  if (modal) {
    return Array.from(modal.querySelectorAll('[data-context-action]')).filter(usable);
  }
  const scope = target instanceof Element ? target.closest('[data-context-scope]') : null;
  const local = scope
    ? Array.from(scope.querySelectorAll('[data-context-action="local"]')).filter(usable)
    : [];
  const global = Array.from(document.querySelectorAll('[data-context-action="global"]'))
    .filter(usable);
  const seen = new Set();
  return [...local, ...global].filter((element) => {
    const label = actionLabel(element);
    if (seen.has(label)) return false;
    seen.add(label);
    return true;
  });
}

function isDanger(element) {
  return element.classList.contains('btn-danger') || element.classList.contains('link-danger');
}

function menuItem(label, { escape = false, danger = false, run }) {
  return h('button', {
    type: 'button', role: 'menuitem', tabindex: '-1',
    class: danger ? 'context-item context-item-danger' : 'context-item',
    // The focus goes back before the action runs: what the action opens returns it there, and
    // an action that leaves the screen in place leaves it there.
    onclick: () => {
      closeContextMenu({ returnFocus: true });
      run();
    },
  }, h('span', { class: 'context-label' }, label),
  escape && h('kbd', { class: 'context-key' }, 'Esc'));
}

function openMenu(target, x, y) {
  const modal = topModal();
  const actions = collectActions(target);
  const items = actions.map((action) => menuItem(actionLabel(action), {
    escape: action.hasAttribute('data-escape-action'),
    danger: isDanger(action),
    run: () => action.click(),
  }));
  const rows = [...items];
  const labels = actions.map(actionLabel);
  // The shell refuses the check while a setup works.
  if (!modal && state.systemReport && !state.currentRunScreen && !state.setupSubscriptions
    && !labels.includes('Recheck system')) {
    if (rows.length) rows.push(h('div', { class: 'context-separator', role: 'separator' }));
    const recheck = menuItem('Recheck system', { run: () => recheckSystem() });
    rows.push(recheck);
    items.push(recheck);
  }
  if (!items.length) return;

  openedOn = document.activeElement;
  menu = h('div', {
    class: 'context-menu', role: 'menu', 'aria-label': 'Screen actions',
    onkeydown: (event) => moveFocus(event, items),
  }, rows);
  setStyle(menu, { left: '0px', top: '0px' });
  document.body.appendChild(menu);
  const box = menu.getBoundingClientRect();
  const left = Math.max(8, Math.min(x, innerWidth - box.width - 8));
  const top = Math.max(8, Math.min(y, innerHeight - box.height - 8));
  setStyle(menu, { left: `${left}px`, top: `${top}px` });
  items[0].focus({ preventScroll: true });
}

function moveFocus(event, items) {
  if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement);
  let next;
  if (at < 0) next = 0;
  else if (event.key === 'ArrowDown') next = (at + 1) % items.length;
  else next = (at - 1 + items.length) % items.length;
  items[next].focus({ preventScroll: true });
}
