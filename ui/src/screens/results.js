// The results screen of a saved run: figures, score, curves and exports.
// Placeholder: names itself until the screen is built.
import { show } from '../navigation.js';
import { placeholderScreen } from './placeholder.js';

export function showResults(folder, direction = 'forward') {
  show(placeholderScreen('results', 'Results', folder), direction);
}
