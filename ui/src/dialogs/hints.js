// The "?" and "⚠" hint buttons and their one bubble.
import { h, onCleanup, setStyle } from '../dom.js';

let bubble = null;
let bubbleOwner = null;
let bubbleCounter = 0;

export function installHints() {
  window.addEventListener('scroll', hideBubble, true);
  window.addEventListener('resize', hideBubble);
}

export function hideBubble() {
  if (bubble) bubble.remove();
  if (bubbleOwner) {
    bubbleOwner.setAttribute('aria-expanded', 'false');
    bubbleOwner.removeAttribute('aria-describedby');
  }
  bubble = null;
  bubbleOwner = null;
}

function showBubble(owner) {
  hideBubble();
  bubbleCounter += 1;
  bubble = h('div', { class: 'hint-bubble', role: 'tooltip', id: `hint-bubble-${bubbleCounter}` },
    owner.hintText);
  bubbleOwner = owner;
  owner.setAttribute('aria-expanded', 'true');
  owner.setAttribute('aria-describedby', bubble.id);
  setStyle(bubble, { left: '0px', top: '0px' });
  document.body.appendChild(bubble);
  place(owner, bubble);
}

function place(owner, element) {
  const anchor = owner.getBoundingClientRect();
  const box = element.getBoundingClientRect();
  let left = anchor.left + anchor.width / 2 - box.width / 2;
  left = Math.max(8, Math.min(left, innerWidth - box.width - 8));
  let top = anchor.bottom + 8;
  if (top + box.height > innerHeight - 8) top = Math.max(8, anchor.top - 8 - box.height);
  setStyle(element, { left: `${left}px`, top: `${top}px` });
}

function hintButton({ text, label, className, sign, onClick }) {
  const button = h('button', {
    type: 'button', class: className, 'aria-label': label, 'aria-expanded': 'false',
    onpointerenter: () => showBubble(button),
    onpointerleave: () => { if (bubbleOwner === button) hideBubble(); },
    onfocus: () => showBubble(button),
    onblur: () => { if (bubbleOwner === button) hideBubble(); },
    onclick: (event) => {
      event.preventDefault();
      event.stopPropagation();
      if (bubbleOwner !== button) showBubble(button);
      if (onClick) onClick(event);
    },
  }, h('span', { 'aria-hidden': 'true' }, sign));
  button.hintText = text;
  onCleanup(button, () => { if (bubbleOwner === button) hideBubble(); });
  return button;
}

// A "?" button whose bubble holds `text`; `onClick` runs as well when it is clicked.
export function hint(text, { onClick } = {}) {
  return hintButton({ text, label: 'What is this?', className: 'hint', sign: '?', onClick });
}

// A "⚠" button labelled with its text, whose bubble holds the text.
export function warning(text) {
  return hintButton({
    text, label: `Warning: ${text}`, className: 'hint hint-warning', sign: '⚠',
  });
}

// Changes a hint's text, and its open bubble's.
export function setHintText(button, text) {
  button.hintText = text;
  if (bubbleOwner === button && bubble) {
    bubble.textContent = text;
    place(button, bubble);
  }
}
