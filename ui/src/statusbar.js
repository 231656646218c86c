// The status bar: the three website links, the checkout's folder and "Change folder".
import { h, replaceChildrenOf, s } from './dom.js';
import { feedback } from './dialogs/feedback.js';
import { invoke } from './ipc.js';
import { go } from './navigation.js';
import { lastPathPart } from './rules/format.js';
import { state } from './state.js';

const LINKS = [
  { id: 'status-qorm-website', site: 'qorm', label: 'Open Qorm website' },
  { id: 'status-website', site: 'memory', label: 'Open Pellard website' },
  { id: 'status-talvik-website', site: 'talvikPellard', label: 'Open Talvik Pellard page' },
];

// Clicks never navigate the page: the shell opens the address in the desktop's browser. When it
// cannot, the page tries a new browsing context; the shell refuses those, so the failure is shown.
export function wireStatusLinks() {
  for (const { id, site, label } of LINKS) {
    const link = document.getElementById(id);
    if (!link) continue;
    link.dataset.contextAction = 'global';
    link.dataset.contextLabel = label;
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openWebsite(site, link.href);
    });
    if (site === 'memory') link.append(externalLinkIcon());
  }
}

function openWebsite(site, address) {
  invoke('open_website', { site }).catch((error) => {
    const opened = window.open(address, '_blank', 'noopener,noreferrer');
    // With "noopener" a successful open answers null too; a window that exists means it worked.
    if (opened) return;
    feedback({
      title: 'Website could not be opened',
      text: `Open ${address} in your browser.`,
      details: error,
    });
  });
}

function externalLinkIcon() {
  return s('svg', {
    class: 'external-link-icon', width: 12, height: 12, viewBox: '0 0 12 12', fill: 'none',
    'aria-hidden': 'true', focusable: 'false',
  },
  s('path', { d: 'M7 1.5h3.5V5M10.5 1.5 5.5 6.5M9 7.5V10a.5.5 0 0 1-.5.5h-6.5A.5.5 0 0 1 1.5 10V3.5a.5.5 0 0 1 .5-.5H4.5' }));
}

// Shows the checkout's folder and the "Change folder" button after an `environment` result.
export function showStatusPath(projectRoot) {
  const area = document.getElementById('status-path');
  if (!area) return;
  if (!projectRoot) {
    replaceChildrenOf(area);
  } else {
    const change = h('button', {
      type: 'button', class: 'status-change', id: 'status-change-folder',
      'aria-label': 'Change Qorm folder', 'data-context-action': 'global',
      'data-context-label': 'Change Qorm folder',
      onclick: changeFolder,
    }, 'Change folder');
    const name = h('span', { class: 'status-folder', title: `Qorm folder: ${projectRoot}` },
      lastPathPart(projectRoot));
    replaceChildrenOf(area, name, change);
  }
  const divider = document.querySelector('.statusbar .status-divider');
  if (divider) divider.hidden = area.childElementCount === 0;
  updateChangeFolder();
}

// The locate flow with itself as retry.
function changeFolder() {
  go('locate', { retry: changeFolder });
}

// "Change folder" is disabled while a setup screen is up, a start is prepared or a run screen
// is current; the screens say when.
export function setChangeFolderEnabled(enabled) {
  state.changeFolderEnabled = enabled;
  updateChangeFolder();
}

function updateChangeFolder() {
  const button = document.getElementById('status-change-folder');
  if (button) button.disabled = !state.changeFolderEnabled;
}
