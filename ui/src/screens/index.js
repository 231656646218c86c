// The screen registry: the entries through which the shell and the screens reach each other.
// Import `screens` from here rather than a screen module directly, so screens stay swappable.
import { showHistory } from './history.js';
import { goHome, showTiers } from './home.js';
import { fillResults, openResults, resultsView, showResults } from './results.js';
import { startRun } from './running.js';
import { locate, setupChoice, setupError } from './setup_choice.js';
import { build, install } from './setup_progress.js';
import { recheck, systemCard } from './system_card.js';

export const screens = {
  setupChoice, // () → shows the setup choice
  setupError, // (text, retry) → the setup choice with the error dialog over it
  locate, // (retry) → the locate flow
  install, // () → the clone screen
  build, // (root, { warning, onDone }) → the build screen
  systemCard, // (report, recheck) → the card element
  recheck, // () → runs the system check again
  goHome, // (direction, mode) → Home; nothing without a system report
  showTiers, // (source card) → the tier choice of a full run
  startRun, // (mode, tier, live, source card) → the running screen
  resultsView, // ({ mode, folder, back, curvesComplete, entry }) → { element, fill, fail, askSaved }
  fillResults, // (view, folder) → fills a view from the cache, a load in flight or a new load
  openResults, // (run row) → the results of a saved run, from the history
  showResults, // (run row or folder) → the same
  showHistory, // (direction) → "Previous results"; resolves after its first page
};
