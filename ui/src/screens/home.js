// Home: the run choice, live curves and the system card; the tier choice for a full run.
// Placeholder: names itself until the screen is built.
import { show } from '../navigation.js';
import { state } from '../state.js';
import { placeholderScreen } from './placeholder.js';

// Goes Home in `direction`; `mode` names the card to collapse into. Nothing without a report.
export function goHome(direction = 'replace', mode) {
  void mode;
  if (!state.systemReport) return;
  show(placeholderScreen('home', 'Home'), direction);
}
