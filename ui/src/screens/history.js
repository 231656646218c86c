// "Previous results": the saved runs, with search, filters, paging and deletion.
// Placeholder: names itself until the screen is built.
import { show } from '../navigation.js';
import { placeholderScreen } from './placeholder.js';

export function showHistory(direction = 'forward') {
  show(placeholderScreen('history', 'Previous results'), direction);
}
