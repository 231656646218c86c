// The page script of the main window. For now the static waiting screen of index.html is the
// first screen; the page reports it to the shell as soon as it is drawn.
import { reportReadyOnce } from './ready.js';

function start() {
  const app = document.getElementById('app');
  if (!app) throw new Error('missing #app mount point');
  reportReadyOnce();
}

start();
