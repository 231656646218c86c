// The system card: the system report's facts by group, its problems, blocked counter access with
// a copyable command, granting access and checking again.
import { feedback } from '../dialogs/feedback.js';
import { hint, setHintText, warning } from '../dialogs/hints.js';
import { h, onCleanup, prefersReducedMotion, replaceChildrenOf, s } from '../dom.js';
import { routeByReport } from '../connect.js';
import { invoke } from '../ipc.js';
import { errorText } from '../rules/errors.js';
import { isDropped } from '../rules/guarded_queue.js';
import { blockedCounters, cardGroups, needsAction, readiness } from '../rules/system_report.js';
import { appRoot, state } from '../state.js';

const STATUS = {
  action: 'Action required',
  warnings: 'Ready with warnings',
  ready: 'Ready',
};
const COPY_TEXT = 'Copy the command that grants counter access';

// Runs the system check again and routes by its report. The report is kept in any case (Home
// shows it later), but when the user has moved on meanwhile (another screen, or a run started)
// it must not take their screen away.
export async function recheck() {
  const asking = appRoot()?.firstElementChild;
  const movedOn = () => state.currentRunScreen || appRoot()?.firstElementChild !== asking;
  let report;
  try {
    report = await invoke('system_report');
  } catch (error) {
    if (isDropped(error) || movedOn()) return;  // a newer check took its place
    feedback({
      title: 'System check failed', text: 'Try checking this machine again.',
      details: errorText(error), action: { label: 'Try again', run: () => recheck() },
    });
    return;
  }
  state.systemReport = report;
  if (movedOn()) return;
  routeByReport('settle');
}

function copyIcon() {
  return s('svg', {
    width: 14, height: 14, viewBox: '0 0 14 14', fill: 'none', stroke: 'currentColor',
    'stroke-width': 1.3, 'aria-hidden': 'true', focusable: 'false',
  },
  s('rect', { x: 4.5, y: 4.5, width: 7.5, height: 7.5, rx: 1.5 }),
  s('path', { d: 'M9.5 4.5V3a1 1 0 0 0-1-1H3a1 1 0 0 0-1 1v5.5a1 1 0 0 0 1 1h1.5' }));
}

async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = h('textarea', { class: 'offscreen', readonly: true, 'aria-hidden': 'true' });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch {
      copied = false;
    }
    area.remove();
    return copied;
  }
}

function copyButton(command) {
  let timer = null;
  const button = hint(COPY_TEXT, {
    onClick: async () => {
      const copied = await writeClipboard(command);
      setHintText(button, copied ? 'Copied' : `Could not copy. The command is: ${command}`);
      clearTimeout(timer);
      timer = setTimeout(() => setHintText(button, COPY_TEXT), 2400);
    },
  });
  button.classList.add('copy-button');
  button.setAttribute('aria-label', COPY_TEXT);
  button.replaceChildren(copyIcon());
  onCleanup(button, () => clearTimeout(timer));
  return button;
}

function valueCell(row, diagnosis) {
  if (!row.issue) return h('span', { class: 'fact-value', title: String(row.value ?? '') }, String(row.value ?? ''));
  if (diagnosis && row.label === 'Counter access') {
    return h('span', { class: 'fact-value is-blocked' }, diagnosis.label, ' ', warning(diagnosis.detail),
      diagnosis.command && copyButton(diagnosis.command));
  }
  return h('span', { class: 'fact-value is-unknown' }, 'Unknown', ' ', warning(row.issue.reason));
}

// The card for `report`; `onRecheck` runs the check again.
export function systemCard(report, onRecheck = recheck) {
  const blocked = blockedCounters(report);
  const action = needsAction(report);
  const status = readiness(report);
  const rowsArea = h('div', { class: 'system-rows' });
  const errorLine = h('p', { class: 'system-error', role: 'alert' });
  errorLine.hidden = true;

  function renderRows(animate) {
    const groups = cardGroups(report, state.detailLevel);
    replaceChildrenOf(rowsArea, groups.map((group) => h('div', { class: 'system-group' },
      h('h3', {}, group.title),
      h('dl', {}, group.rows.map((row) => h('div', { class: 'system-row' },
        h('dt', {}, row.label), h('dd', {}, valueCell(row, report.diagnosis))))))));
    if (animate && !prefersReducedMotion()) {
      rowsArea.animate([{ opacity: 0.35, transform: 'translateY(-3px)' },
        { opacity: 1, transform: 'none' }], { duration: 180, easing: 'cubic-bezier(0.23, 1, 0.32, 1)' });
    }
  }

  const levelButton = (level, label, contextLabel) => h('button', {
    type: 'button', class: 'switch-button', 'aria-pressed': String(state.detailLevel === level),
    'data-context-action': 'local', 'data-context-label': contextLabel,
    onclick: () => {
      state.detailLevel = level;
      brief.setAttribute('aria-pressed', String(level === 'brief'));
      advanced.setAttribute('aria-pressed', String(level === 'advanced'));
      renderRows(true);
    },
  }, label);
  const brief = levelButton('brief', 'Brief', 'Show brief system details');
  const advanced = levelButton('advanced', 'Advanced', 'Show advanced system details');

  const grant = blocked && blocked.canElevate && h('button', {
    type: 'button', class: 'btn btn-primary', 'data-context-action': 'local',
    onclick: () => grantAccess(),
  }, 'Grant access');
  const recheckButton = action && h('button', {
    type: 'button', class: `btn ${grant ? 'btn-ghost' : 'btn-primary'}`, 'data-context-action': 'local',
    onclick: () => check(),
  }, 'Recheck system');

  const card = h('section', { class: 'card system-card', 'data-card': 'system', 'data-context-scope': '' },
    h('div', { class: 'system-head' },
      h('h2', {}, 'System check', hint('Hardware and measurement support detected before the run.')),
      h('span', { class: `system-status status-${status}` },
        h('span', { class: 'status-dot', 'aria-hidden': 'true' }), STATUS[status]),
      h('div', { class: 'system-controls' },
        h('div', { class: 'switch', role: 'group', 'aria-label': 'System detail level' }, brief, advanced),
        grant && h('span', { class: 'system-action' }, grant, hint('Asks for administrator approval to '
          + 'set kernel.perf_event_paranoid to 0. This enables system-wide counter access for all '
          + 'local users until reboot or another setting change.')),
        recheckButton && h('span', { class: 'system-action' }, recheckButton, hint('Runs the detection '
          + 'again. Fix what the warnings above describe, in a terminal, in the firmware, wherever '
          + 'it belongs, then check again here; the app does not have to be closed and reopened for '
          + 'it to notice unless you need to re-run it in administrator mode.')))),
    rowsArea,
    errorLine);
  renderRows(false);

  function check() {
    card.classList.add('is-checking');
    card.setAttribute('aria-busy', 'true');
    if (grant) grant.disabled = true;
    if (recheckButton) {
      recheckButton.disabled = true;
      recheckButton.textContent = 'Checking…';
    }
    onRecheck();
  }

  async function grantAccess() {
    errorLine.hidden = true;
    grant.disabled = true;
    grant.textContent = 'Asking…';
    try {
      await invoke('grant_counter_access');
    } catch (error) {
      errorLine.textContent = errorText(error);
      errorLine.hidden = false;
      grant.disabled = false;
      grant.textContent = 'Grant access';
      return;
    }
    grant.textContent = 'Granted';
    check();
  }

  return card;
}
