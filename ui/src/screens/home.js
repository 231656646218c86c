// Home: the run choice, the "Live curves" check box and the system card; the tier choice of a
// full run.
import { h } from '../dom.js';
import { hint } from '../dialogs/hints.js';
import { leaveRun } from '../leave.js';
import { collapse, expand, go, show } from '../navigation.js';
import { appRoot, state } from '../state.js';
import { modeIcon } from './icons.js';
import { recheck, systemCard } from './system_card.js';

const MODES = [
  {
    mode: 'full', eyebrow: 'Complete benchmark', title: 'Full run',
    coverage: 'All read/write mixes, from idle to saturation.', time: 'Hours',
    measures: 'Complete curves and Qorm Score', action: 'Start full run',
  },
  {
    mode: 'quick', eyebrow: 'Fast profile', title: 'Quick evaluation',
    coverage: 'Peak bandwidth and latency from three mixes.', time: 'Minutes',
    measures: '100%, 50% and 0% reads', action: 'Start quick evaluation',
  },
];

export const TIERS = [
  {
    tier: 'lite', title: 'Lite', points: '15 points per ratio',
    blurb: 'Curve shape and saturation, with lighter sampling.', badge: null, hours: 1, macHours: 6,
  },
  {
    tier: 'standard', title: 'Standard', points: '50 points per ratio',
    blurb: 'Balanced detail across the full load range.', badge: 'Recommended', hours: 6,
    macHours: 48,
  },
  {
    tier: 'detailed', title: 'Detailed', points: '200 points per ratio',
    blurb: 'Dense sampling for detailed analysis and publication figures.', badge: null,
    hours: 24, macHours: 192,
  },
];

export function isMac() {
  return /mac/i.test(navigator.userAgent);
}

// The mode cards cannot start a run without a benchmark or with an error in the system check.
function runsBlocked() {
  const issues = state.systemReport?.issues || [];
  return state.environment?.qormAvailable === false
    || issues.some((issue) => issue.severity === 'error');
}

// Goes Home: collapsing the current screen into the card of `mode` when given, else in
// `direction`. Nothing happens without a system report.
export function goHome(direction = 'back', mode = undefined) {
  leaveRun();
  if (!state.systemReport) return;
  const screen = homeScreen();
  const current = appRoot()?.firstElementChild;
  if (mode && current) collapse(current, `.mode-${mode}`, screen);
  else show(screen, direction);
}

// A card is one button: named by its action, described by its other texts, so that a screen
// reader says "Start quick evaluation" and not every line of the card run together.
function modeCard(card, blocked) {
  const id = (part) => `mode-${card.mode}-${part}`;
  const described = ['coverage', 'time-label', 'time', 'measures-label', 'measures'].map(id).join(' ');
  const button = h('button', {
    type: 'button', class: `mode-card mode-${card.mode}`, disabled: blocked,
    'aria-label': card.action, 'aria-describedby': described,
    'data-context-action': 'global', 'data-context-label': card.action,
    onclick: () => {
      if (card.mode === 'full') showTiers(button);
      else go('run', { mode: 'quick', live: state.liveCurves, source: button });
    },
  },
  h('span', { class: 'mode-card-head' }, modeIcon(card.mode),
    h('span', { class: 'eyebrow' }, card.eyebrow)),
  h('span', { class: 'mode-card-title' }, card.title),
  h('span', { class: 'mode-card-coverage', id: id('coverage') }, card.coverage),
  h('span', { class: 'mode-card-facts' },
    h('span', { class: 'mode-card-fact' },
      h('span', { class: 'mode-card-label', id: id('time-label') }, 'Time'),
      h('span', { class: 'mode-card-value', id: id('time') }, card.time)),
    h('span', { class: 'mode-card-fact' },
      h('span', { class: 'mode-card-label', id: id('measures-label') }, 'Measures'),
      h('span', { class: 'mode-card-value', id: id('measures') }, card.measures))),
  h('span', { class: 'mode-card-action' }, card.action,
    h('span', { class: 'arrow', 'aria-hidden': 'true' }, ' →')));
  return button;
}

function homeScreen() {
  const blocked = runsBlocked();
  const live = h('input', {
    type: 'checkbox', id: 'live-plot', 'aria-describedby': 'live-plot-note',
    onchange: () => { state.liveCurves = live.checked; },
  });
  live.checked = state.liveCurves;
  return h('section', { class: 'screen home-screen', 'data-screen': 'home' },
    h('div', { class: 'home-head' },
      h('h1', {}, 'Characterise your memory system'),
      h('button', {
        type: 'button', class: 'link-button history-link', 'data-context-action': 'global',
        'data-context-label': 'Previous results', onclick: () => go('history', { direction: 'back' }),
      }, 'Previous results', h('span', { class: 'arrow', 'aria-hidden': 'true' }, ' →'))),
    h('div', { class: 'mode-cards' }, MODES.map((card) => modeCard(card, blocked))),
    h('div', { class: 'live-choice' },
      h('label', { class: 'check', for: 'live-plot' }, live, ' Live curves'),
      h('span', { class: 'small muted', id: 'live-plot-note' }, 'Adds measurement overhead')),
    systemCard(state.systemReport, recheck));
}

// Named by its action like the mode cards, described by the badge, duration, points and blurb.
function tierCard(tier) {
  const hours = isMac() ? tier.macHours : tier.hours;
  const action = `Start ${tier.title.toLowerCase()} full run`;
  const id = (part) => `tier-${tier.tier}-${part}`;
  const described = [tier.badge && 'badge', 'hours', 'points', 'blurb'].filter(Boolean).map(id)
    .join(' ');
  return h('button', {
    type: 'button', class: `tier-card tier-${tier.tier}`, 'data-context-action': 'global',
    'aria-label': action, 'aria-describedby': described, 'data-context-label': action,
    onclick: () => go('run', { mode: 'full', tier: tier.tier, live: state.liveCurves, source: null }),
  },
  h('span', {
    class: tier.badge ? 'badge' : 'badge badge-placeholder', id: id('badge'),
    'aria-hidden': tier.badge ? undefined : 'true',
  }, tier.badge || 'Recommended'),
  h('span', { class: 'tier-title' }, tier.title),
  h('span', { class: 'figure tier-hours', id: id('hours') }, '~', hours,
    h('small', { class: 'unit' }, 'h')),
  h('span', { class: 'tier-points', id: id('points') }, tier.points),
  h('span', { class: 'tier-blurb', id: id('blurb') }, tier.blurb));
}

// The tier choice, expanded from the full-run card.
export function showTiers(source) {
  const screen = h('section', { class: 'screen tier-screen', 'data-screen': 'tier' },
    h('div', { class: 'screen-top' },
      h('div', {},
        h('h1', {}, 'Choose run detail',
          hint('More points produce smoother curves, but make the benchmark take longer.')),
        h('p', { class: 'lead' }, 'Same read/write mixes. More points mean a longer run.')),
      h('button', {
        type: 'button', class: 'btn btn-ghost', 'data-context-action': 'global',
        'data-escape-action': '', onclick: () => goHome('back', 'full'),
      }, 'Back')),
    h('div', { class: 'tier-cards' }, TIERS.map(tierCard)),
    isMac() && h('p', { class: 'small muted tier-note' },
      'macOS uses longer measurements to reduce scheduler noise.'));
  if (source && source.isConnected) expand(source, '.tier-screen', screen);
  else show(screen, 'forward');
}
