// The running screen: a run's progress, stage, live curves and cancellation.
// Placeholder: names itself until the screen is built.
import { show } from '../navigation.js';
import { placeholderScreen } from './placeholder.js';

export function startRun(mode, tier) {
  show(placeholderScreen('running', 'Benchmark in progress', `${mode} ${tier || ''}`.trim()),
    'forward');
}
