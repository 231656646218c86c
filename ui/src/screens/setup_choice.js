// The setup choice (locate an existing checkout or install one), the locate flow and the setup
// error dialog. Placeholder: names itself until the screen is built.
import { leaveSetup } from '../leave.js';
import { show } from '../navigation.js';
import { placeholderScreen } from './placeholder.js';

export function setupChoice() {
  leaveSetup();
  show(placeholderScreen('setup-choice', 'Connect the app to Qorm'), 'replace');
}

// The locate flow; `retry` is what its error dialog's "Try again" runs.
export function locate(retry) {
  void retry;
}
