// The setup screens that clone (install) and build the benchmark, with their progress events.
// Placeholder: names itself until the screen is built.
import { show } from '../navigation.js';
import { placeholderScreen } from './placeholder.js';

export function install() {
  show(placeholderScreen('install', 'Installing Qorm'), 'replace');
}

// Builds the checkout at `root` (shown only); options: { warning, onDone }.
export function build(root, options = {}) {
  void options;
  show(placeholderScreen('build', 'Preparing Qorm', root || 'the selected Qorm checkout'),
    'replace');
}
