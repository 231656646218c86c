// Moving between screens: screens named by main.js and reached with go(name, args), the screen
// swap with its transition and card morph, and the first swap's ready notice to the shell.
import { dispose, focusHeading, isShown, prefersReducedMotion, setStyle } from './dom.js';
import { reportReadyOnce } from './ready.js';
import { appRoot } from './state.js';

const EASING = 'cubic-bezier(.23,1,.32,1)';
const MORPH_EASING = 'cubic-bezier(.32,.72,0,1)';
const START_TRANSFORM = {
  forward: 'translateX(10px)',
  back: 'translateX(-10px)',
  settle: 'translateY(4px) scale(0.998)',
  collapse: 'scale(1.002)',
};
const DURATION = { replace: 160, settle: 180 };

let running = null;  // the animation of the previous transition
let morphShell = null;
const screens = new Map();

// main.js names every screen (and flow a screen may lead to) once at start: name → function
// of one argument record. Screens reach each other only through go, so none imports another.
export function registerScreens(entries) {
  for (const [name, open] of Object.entries(entries)) screens.set(name, open);
}

// Opens the screen registered as `name` with its arguments, as in go('results', { row });
// returns what the screen returns (the history resolves after its first page).
export function go(name, args = {}) {
  const open = screens.get(name);
  if (!open) throw new Error(`no screen is registered as "${name}"`);
  return open(args);
}

// Replaces the screen: `screen` becomes the one child of the screen area. Direction is "replace",
// "forward", "back" or "settle".
export function show(screen, direction = 'replace') {
  transition(() => swap(screen), direction);
}

// The same with a card morph from `source` to the element of the new screen matching `target`.
export function expand(source, target, screen) {
  transition(() => swap(screen), 'expand', { source, target, kind: 'expand' });
}

export function collapse(source, target, screen) {
  transition(() => swap(screen), 'collapse', { source, target, kind: 'collapse' });
}

// Every screen change starts at the top of the screen area, with the focus on the new screen's
// heading, so the next Tab starts in the screen and not in the status bar. A modal still open
// over the area keeps the focus: the area is inert under it and refuses the focus, and the focus
// trap hands it to the heading when the modal closes.
function swap(screen) {
  const app = appRoot();
  for (const old of Array.from(app.children)) dispose(old);
  app.replaceChildren(screen);
  app.scrollTop = 0;
  focusHeading(screen);
}

function transition(swapContent, direction, morph) {
  if (running) running.cancel();
  running = null;
  if (morphShell) morphShell.remove();
  morphShell = null;

  const reduced = prefersReducedMotion();
  let from = null;
  if (morph && isShown(morph.source)) {
    const style = getComputedStyle(morph.source);
    from = {
      box: morph.source.getBoundingClientRect(),
      look: {
        backgroundColor: style.backgroundColor,
        border: style.border,
        borderRadius: style.borderRadius,
        boxShadow: style.boxShadow,
      },
    };
  }

  swapContent();

  const app = appRoot();
  const animated = direction === 'expand' && morph
    ? app.querySelector(morph.target)
    : app.firstElementChild;
  if (animated && animated.animate) {
    if (reduced) {
      running = animated.animate({ opacity: [0, 1] }, { duration: 120, easing: 'ease-out' });
    } else {
      running = animated.animate(
        { opacity: [0, 1], transform: [START_TRANSFORM[direction] || 'scale(0.995)', 'none'] },
        { duration: DURATION[direction] || 200, easing: EASING });
    }
  }
  if (morph && from && !reduced) morphCard(from, morph);
  reportReadyOnce();
}

function morphCard(from, morph) {
  const target = appRoot().querySelector(morph.target);
  if (!target) return;
  const to = target.getBoundingClientRect();
  if (!from.box.width || !from.box.height || !to.width || !to.height) return;
  const look = morph.kind === 'expand' ? from.look : lookOf(target);
  const shell = document.createElement('div');
  shell.className = 'card-transition-shell';
  setStyle(shell, {
    position: 'fixed', left: '0px', top: '0px', margin: '0px', pointerEvents: 'none',
    transformOrigin: '0 0', width: `${from.box.width}px`, height: `${from.box.height}px`, ...look,
  });
  document.body.appendChild(shell);
  morphShell = shell;
  const scaleX = to.width / from.box.width;
  const scaleY = to.height / from.box.height;
  const animation = shell.animate({
    transform: [`translate(${from.box.left}px, ${from.box.top}px) scale(1)`,
      `translate(${to.left}px, ${to.top}px) scale(${scaleX}, ${scaleY})`],
    opacity: [morph.kind === 'expand' ? 0.96 : 0.72, 0],
  }, { duration: 220, easing: MORPH_EASING, fill: 'forwards' });
  const end = () => {
    shell.remove();
    if (morphShell === shell) morphShell = null;
  };
  animation.onfinish = end;
  animation.oncancel = end;
}

function lookOf(element) {
  const style = getComputedStyle(element);
  return {
    backgroundColor: style.backgroundColor,
    border: style.border,
    borderRadius: style.borderRadius,
    boxShadow: style.boxShadow,
  };
}
