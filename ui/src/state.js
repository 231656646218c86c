// The page's state: one record for the page's life. Nothing is kept between program starts.
import { createToken } from './rules/tokens.js';

export const state = {
  // The controller of the running screen ({ dispose() }), or null.
  currentRunScreen: null,
  // Removes the run-event subscriptions of the current run, or null.
  runSubscriptions: null,
  // Removes the setup-event subscriptions of the current setup screen, or null.
  setupSubscriptions: null,
  // Home's "Live curves" check box.
  liveCurves: false,
  // The status bar's "Change folder" can be used.
  changeFolderEnabled: true,
  // A start is re-checking the installation.
  startInPreparation: false,
  // Raised when a run screen is left and by every start.
  runToken: createToken(),
  // Taken by every history or results load.
  navigationToken: createToken(),
  historyFilter: { query: '', mode: 'all', status: 'all' },
  // The last `environment` result and the `projectRoot` of the one before.
  environment: null,
  rootSeen: null,
  // The last `system_report` result; dropped when another checkout is chosen.
  systemReport: null,
  // The system card's "brief" or "advanced" view.
  detailLevel: 'brief',
  // Results of saved runs by folder, and the loads under way (the results screen fills them).
  resultsCache: new Map(),
  loadsInFlight: new Map(),
};

// The screen area.
export function appRoot() {
  return document.getElementById('app');
}

// The name of the current screen (its data-screen), or ''.
export function currentScreenName() {
  const screen = appRoot()?.firstElementChild;
  return screen?.dataset?.screen || '';
}
