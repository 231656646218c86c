// The element builder every screen is made with, and the clean-up registry behind it.
import { createCleanupRegistry } from './rules/cleanup.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const registry = createCleanupRegistry();

function build(element, attrs, children) {
  for (const [key, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === false || value === null) continue;
    if (key.startsWith('on') && typeof value === 'function') {
      element.addEventListener(key.slice(2).toLowerCase(), value);
    } else if (key === 'class') {
      element.setAttribute('class', String(value));
    } else {
      element.setAttribute(key, String(value));
    }
  }
  append(element, ...children);
  return element;
}

// h('button', { class: 'btn', onclick: go }, 'Start'): outside text is always inserted as text.
export function h(tag, attrs, ...children) {
  return build(document.createElement(tag), attrs, children);
}

// The same for drawings, in the SVG namespace.
export function s(tag, attrs, ...children) {
  return build(document.createElementNS(SVG_NS, tag), attrs, children);
}

// Appends children, skipping null, undefined and false; nodes as they are, anything else as text.
// Arrays are flattened, so a list of rows can be passed as one child.
export function append(parent, ...children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(parent, ...child);
    else if (child instanceof Node) parent.appendChild(child);
    else parent.appendChild(document.createTextNode(String(child)));
  }
  return parent;
}

// Registers a clean-up (stop a timer, disconnect an observer) that runs when `element` leaves
// the page through replaceChildrenOf or removeElement.
export function onCleanup(element, cleanup) {
  return registry.register(element, cleanup);
}

// Runs the clean-ups below and of `element` without removing it.
export function dispose(element) {
  registry.dispose(element);
}

// Replaces a container's children, running the clean-ups of the old ones first.
export function replaceChildrenOf(container, ...children) {
  for (const old of Array.from(container.children)) registry.dispose(old);
  container.replaceChildren();
  return append(container, ...children);
}

// Removes an element after running its clean-ups.
export function removeElement(element) {
  if (!element) return;
  registry.dispose(element);
  element.remove();
}

// Sets styles through the CSSOM (the page's policy allows no style attributes in markup).
export function setStyle(element, styles) {
  for (const [name, value] of Object.entries(styles)) {
    if (name.startsWith('--')) element.style.setProperty(name, value);
    else element.style[name] = value;
  }
  return element;
}

// Marks a button whose action is under way as unavailable while it keeps the focus: a disabled
// button would drop the focus to the document, where the keyboard reaches nothing. The action
// itself ignores presses meanwhile.
export function setUnavailable(button, unavailable) {
  if (unavailable) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
}

// True when the element has a box on screen.
export function isShown(element) {
  return !!element && element.isConnected && element.getClientRects().length > 0;
}

// The modal on top: the last shown element marked as one (the focus trap, Escape and the
// context menu act on it), or null.
export function topModal() {
  const modals = Array.from(document.querySelectorAll('[aria-modal="true"]')).filter(isShown);
  return modals[modals.length - 1] || null;
}

// Moves the focus to the first heading inside `root` (made focusable by script for it) without
// scrolling. Returns whether the heading took the focus.
export function focusHeading(root) {
  const heading = root?.querySelector('h1, h2, h3, h4, h5, h6');
  if (!heading) return false;
  if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
  return document.activeElement === heading;
}

export function prefersReducedMotion() {
  return matchMedia('(prefers-reduced-motion: reduce)').matches;
}
