// "Previous results": the saved runs in pages, with search, type and status filters, and
// deletion of one run or of every run shown.
import { details } from '../dialogs/details.js';
import { feedback, folderError } from '../dialogs/feedback.js';
import { actionRow, button, closeOverlay, modalOverlay } from '../dialogs/modal.js';
import { h, onCleanup, replaceChildrenOf } from '../dom.js';
import { invoke } from '../ipc.js';
import { leaveRun } from '../leave.js';
import { go, show } from '../navigation.js';
import { errorText } from '../rules/errors.js';
import { formatNumber } from '../rules/format.js';
import {
  columnsFor, countLine, coverageNote, deleteInTurn, plural, runDate, showsFigures, statusBadge,
} from '../rules/history.js';
import { currentScreenName, state } from '../state.js';
import { modeIcon } from './icons.js';

const TIER_NAMES = { lite: 'Lite', standard: 'Standard', detailed: 'Detailed' };

function option(value, label, selected) {
  const element = h('option', { value }, label);
  element.selected = value === selected;
  return element;
}

// Asks a delete question; resolves true when the user deletes.
function confirmDelete({ title, text, keep, remove }) {
  return new Promise((resolve) => {
    let overlay;
    const answer = (yes) => {
      closeOverlay(overlay);
      resolve(yes);
    };
    const keepButton = button(keep, {
      kind: 'ghost', 'data-context-action': 'local', 'data-escape-action': '',
      onclick: () => answer(false),
    });
    ({ overlay } = modalOverlay({ className: 'delete-dialog', onOutside: () => answer(false) },
      h('h2', {}, title), h('p', { class: 'modal-text' }, text),
      actionRow(keepButton, button(remove, {
        kind: 'danger', 'data-context-action': 'local', onclick: () => answer(true),
      }))));
    document.body.appendChild(overlay);
    keepButton.focus();
  });
}

// Deletes runs one after another, then shows the list again and reports the runs that stayed.
// The list is shown again only when the user is still on it: by then they may have started a run.
async function deleteRuns(rows) {
  const byFolder = new Map(rows.map((row) => [row.folder, row]));
  const { deleted, failed } = await deleteInTurn(rows.map((row) => row.folder),
    (folder) => invoke('delete_run', { folder }));
  for (const folder of deleted) {
    state.resultsCache.delete(folder);
    state.loadsInFlight.delete(folder);
  }
  if (currentScreenName() === 'history' && !state.currentRunScreen) await showHistory('settle');
  if (!failed.length) return;
  feedback({
    title: failed.length === 1 ? 'Run could not be deleted' : `${failed.length} runs could not be deleted`,
    text: 'These runs are still saved. Check folder permissions and try again.',
    details: errorText(failed[0].error),
    action: { label: 'Retry deletion', run: () => deleteRuns(failed.map((f) => byFolder.get(f.folder))) },
  });
}

// Texts that are flex items are blocks, not spans: WebKitGTK leaves a text-only span that is a
// flex item out of the accessibility tree, so a screen reader would not read it.
function figure(value, unit, caption) {
  return h('div', { class: 'run-figure' },
    h('div', { class: 'figure run-figure-value' }, value, unit && h('span', { class: 'unit' }, ` ${unit}`)),
    h('div', { class: 'run-figure-caption' }, caption));
}

function runCard(row) {
  const figures = showsFigures(row);
  const note = coverageNote(row);
  const openFolder = () => invoke('open_folder', { path: row.folder })
    .catch((error) => folderError(errorText(error), openFolder));
  const items = [];
  if (figures) {
    if (row.peakBandwidthGbs !== null && row.peakBandwidthGbs !== undefined) {
      items.push(figure(formatNumber(row.peakBandwidthGbs, 1), 'GB/s', 'peak bandwidth'));
    }
    if (row.unloadedLatencyNs !== null && row.unloadedLatencyNs !== undefined) {
      items.push(figure(formatNumber(row.unloadedLatencyNs, 0), 'ns', 'unloaded latency'));
    }
    if (row.qormScore !== null && row.qormScore !== undefined) {
      items.push(figure(formatNumber(row.qormScore, 1), '', 'Qorm Score (0-100)'));
    } else if (row.ratioCount !== null && row.ratioCount !== undefined) {
      items.push(figure(String(row.ratioCount), '', 'read/write mixes'));
    }
  }
  const badge = statusBadge(row);
  return h('article', {
    class: `card run-card${row.complete ? '' : ' is-incomplete'}`, 'data-context-scope': '',
    'data-folder': row.folder,
  },
  h('div', { class: 'run-card-head' },
    h('div', {},
      h('p', { class: 'run-date' }, runDate(row)),
      note && h('p', { class: 'small muted run-note' }, note)),
    h('div', { class: 'run-tags' },
      row.tier && h('div', { class: 'tag' }, TIER_NAMES[row.tier] || row.tier),
      h('div', { class: `badge status-${badge.toLowerCase()}` }, badge))),
  figures
    ? h('div', { class: 'run-figures' }, items)
    : h('p', { class: 'small muted' }, 'No measurements saved.'),
  h('div', { class: 'run-actions' },
    figures && button('View results', {
      kind: 'primary', 'data-context-action': 'local', onclick: () => go('results', { row }),
    }),
    button('Open folder', { 'data-context-action': 'local', onclick: openFolder }),
    button('Delete', {
      kind: 'danger', 'data-context-action': 'local',
      onclick: async () => {
        const yes = await confirmDelete({
          title: 'Delete this run?',
          text: 'This removes the raw measurements and processed results for this run. This '
            + 'cannot be undone.',
          keep: 'Keep run', remove: 'Delete run',
        });
        if (yes) deleteRuns([row]);
      },
    })));
}

function column(group) {
  return h('section', { class: `history-column history-${group.mode ?? 'unknown'}` },
    h('div', { class: 'history-column-head' }, modeIcon(group.mode),
      h('div', {}, h('h2', {}, group.title), h('p', { class: 'small muted' }, group.description)),
      h('div', { class: 'history-count' }, plural(group.rows.length, 'run'))),
    group.rows.map(runCard));
}

// Moves the focus to a card of the list (or the button in it that opened something), and
// brings it into view (`block` as scrollIntoView takes it): the list may be longer than the
// screen area.
function focusInList(element, block) {
  if (!element.matches('button')) element.tabIndex = -1;
  element.focus({ preventScroll: true });
  element.scrollIntoView({ block });
}

// Opens the history in `direction`; resolves when its first page is shown (or failed). With
// `returnTo` (a run folder whose results were open) the focus goes back to that run's card.
export function showHistory(direction = 'forward', { returnTo = null } = {}) {
  leaveRun();
  const token = state.navigationToken.take();
  const filter = state.historyFilter;
  let rows = [];
  let nextOffset = null;
  let request = 0;
  let delay = null;

  const search = h('input', {
    type: 'search', placeholder: 'Name or date', 'aria-label': 'Search saved runs',
    oninput: () => {
      clearTimeout(delay);
      delay = setTimeout(apply, 250);
    },
  });
  search.value = filter.query;
  const typeSelect = h('select', { 'aria-label': 'Run type', onchange: () => apply() },
    option('all', 'All runs', filter.mode), option('full', 'Full', filter.mode),
    option('quick', 'Quick', filter.mode), option('unknown', 'Unknown type', filter.mode));
  const statusSelect = h('select', { 'aria-label': 'Run status', onchange: () => apply() },
    option('all', 'Any status', filter.status), option('complete', 'Complete', filter.status),
    option('partial', 'Partial', filter.status), option('legacy', 'Legacy', filter.status));
  const countLineElement = h('p', { class: 'small muted history-count-line', role: 'status', 'aria-live': 'polite' });
  const area = h('div', { class: 'history-columns' });
  const loadMore = button('Load more', { onclick: () => load(nextOffset) });
  loadMore.hidden = true;
  const deleteShown = button('Delete shown', {
    kind: 'danger', disabled: true,
    onclick: async () => {
      const shown = rows.slice();
      if (!shown.length) return;
      const one = shown.length === 1;
      const yes = await confirmDelete({
        title: one ? 'Delete this run?' : `Delete these ${shown.length} runs?`,
        text: 'Raw data and results will be removed permanently.',
        keep: 'Keep runs', remove: one ? 'Delete run' : 'Delete runs',
      });
      if (yes) deleteRuns(shown);
    },
  });
  const form = h('form', {
    class: 'history-filter', role: 'search',
    onsubmit: (event) => {
      event.preventDefault();
      apply();
    },
  },
  search, typeSelect, statusSelect,
  button('Reset', {
    onclick: () => {
      search.value = '';
      typeSelect.value = 'all';
      statusSelect.value = 'all';
      apply();
      search.focus();
    },
  }));
  const screen = h('section', { class: 'screen history-screen', 'data-screen': 'history' },
    h('div', { class: 'screen-top' },
      h('div', {}, h('h1', {}, 'Previous results'),
        h('p', { class: 'lead' }, 'Measurements saved on this computer.')),
      h('div', { class: 'screen-actions' }, deleteShown,
        button('Back', {
          'data-context-action': 'global', 'data-escape-action': '',
          onclick: () => {
            state.navigationToken.raise();
            go('home', { direction: 'forward' });
          },
        }))),
    form, countLineElement, area, h('div', { class: 'history-more' }, loadMore));
  onCleanup(screen, () => clearTimeout(delay));

  function apply() {
    clearTimeout(delay);
    delay = null;
    state.historyFilter = { query: search.value, mode: typeSelect.value, status: statusSelect.value };
    return load(0);
  }

  // The card of `folder` in the list, or null.
  function cardOf(folder) {
    return [...area.querySelectorAll('.run-card')].find((card) => card.dataset.folder === folder)
      || null;
  }

  // Whether the focus is still where this screen put it (its heading or the button that asked
  // for more), so moving it does not take it from somewhere the user went meanwhile.
  function focusUntouched(from) {
    const active = document.activeElement;
    return !active || active === document.body || active === from;
  }

  async function load(offset) {
    request += 1;
    const mine = request;
    area.setAttribute('aria-busy', 'true');
    countLineElement.textContent = 'Loading…';
    loadMore.disabled = true;
    deleteShown.disabled = true;
    const current = () => state.navigationToken.isCurrent(token) && mine === request
      && screen.isConnected;
    const { query, mode, status } = state.historyFilter;
    try {
      const page = await invoke('list_runs', { offset, query, mode, status }, { wanted: current });
      if (!current()) return;
      const firstNew = offset === 0 ? null : page.runs[0];
      rows = offset === 0 ? page.runs.slice() : rows.concat(page.runs);
      nextOffset = page.nextOffset ?? null;
      area.removeAttribute('aria-busy');
      countLineElement.textContent = countLine(rows.length, page.total);
      loadMore.hidden = nextOffset === null;
      loadMore.disabled = false;
      deleteShown.disabled = rows.length === 0;
      if (!rows.length) replaceChildrenOf(area, h('p', { class: 'history-empty' }, 'No matching runs.'));
      else replaceChildrenOf(area, columnsFor(rows, state.historyFilter.mode).map(column));
      // After "Load more", the first card it brought; back from a run's results, that run.
      const heading = screen.querySelector('h1');
      const added = firstNew && cardOf(firstNew.folder);
      const opened = offset === 0 && returnTo && cardOf(returnTo);
      if (added && focusUntouched(loadMore)) focusInList(added, 'nearest');
      if (opened && focusUntouched(heading)) {
        const view = [...opened.querySelectorAll('button')]
          .find((b) => b.textContent === 'View results');
        focusInList(view || opened, 'center');
      }
      returnTo = null;
    } catch (error) {
      if (!current()) return;
      area.removeAttribute('aria-busy');
      countLineElement.textContent = 'Could not load results.';
      loadMore.hidden = true;
      deleteShown.disabled = true;
      replaceChildrenOf(area, h('div', { class: 'card alert-card', role: 'alert' },
        h('p', {}, 'Check the Qorm folder and try again.'),
        details(errorText(error)),
        button('Try again', { kind: 'primary', onclick: () => load(offset) })));
    }
  }

  show(screen, direction);
  return load(0);
}
