// Leaving a run or a setup screen: what must stop whichever way the screen is left.
import { setChangeFolderEnabled } from './statusbar.js';
import { state } from './state.js';

// Makes every handler of the current run stale, disposes its screen and ends its subscriptions.
export function leaveRun() {
  state.runToken.raise();
  const screen = state.currentRunScreen;
  state.currentRunScreen = null;
  if (screen && screen.dispose) screen.dispose();
  setChangeFolderEnabled(true);
  const unsubscribe = state.runSubscriptions;
  state.runSubscriptions = null;
  if (unsubscribe) unsubscribe();
}

// Ends the current setup screen's event subscriptions.
export function leaveSetup() {
  setChangeFolderEnabled(true);
  const unsubscribe = state.setupSubscriptions;
  state.setupSubscriptions = null;
  if (unsubscribe) unsubscribe();
}
