// The screen registry: the entries through which the shell and the screens reach each other.
// Import `screens` from here rather than a screen module directly, so screens stay swappable.
import { goHome } from './home.js';
import { showHistory } from './history.js';
import { showResults } from './results.js';
import { startRun } from './running.js';
import { locate, setupChoice } from './setup_choice.js';
import { build, install } from './setup_progress.js';
import { recheck, systemCard } from './system_card.js';

export const screens = {
  setupChoice, // () → shows the setup choice
  locate, // (retry) → the locate flow
  install, // () → the clone screen
  build, // (root, { warning, onDone }) → the build screen
  systemCard, // (report, recheck) → the card element
  recheck, // () → runs the system check again
  goHome, // (direction, mode) → Home; nothing without a system report
  startRun, // (mode, tier) → the running screen
  showResults, // (folder, direction) → the results of a saved run
  showHistory, // (direction) → "Previous results"
};
