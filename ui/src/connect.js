// Connecting to the shell: the environment, the system check, and the screen they lead to.
import { h } from './dom.js';
import { invoke } from './ipc.js';
import { show } from './navigation.js';
import { errorText } from './rules/errors.js';
import { isDropped } from './rules/guarded_queue.js';
import { showAttention } from './screens/attention.js';
import { screens } from './screens/index.js';
import { loadingScreen } from './screens/waiting.js';
import { showStatusPath } from './statusbar.js';
import { state } from './state.js';

export async function connect() {
  let environment;
  try {
    environment = await invoke('environment');
  } catch (error) {
    showAttention(`Could not reach the Qorm backend.\n\n${errorText(error)}`, connect);
    return;
  }
  state.environment = environment;
  const root = environment.projectRoot;
  if (state.rootSeen !== null && root !== state.rootSeen) {
    state.resultsCache.clear();
    state.loadsInFlight.clear();
  }
  state.rootSeen = root;
  showStatusPath(root);
  if (!environment.qormCompiled) {
    screens.build(root);
    return;
  }
  if (!state.systemReport) {
    show(loadingScreen('Reading your memory system',
      'Qorm is detecting the memory topology and discovering which hardware counters it can read.'),
    'replace');
    try {
      state.systemReport = await invoke('system_report');
    } catch (error) {
      if (isDropped(error)) return;  // a newer check took its place and routes by its report
      showAttention(`The system check could not finish.\n\n${errorText(error)}`, connect);
      return;
    }
  }
  routeByReport('settle');
}

// Home when the machine can be inspected, else the screen that says it cannot.
export function routeByReport(direction) {
  const report = state.systemReport;
  if (!report) return;
  if (report.ok) {
    screens.goHome(direction);
    return;
  }
  show(h('section', { class: 'screen cannot-inspect-screen', 'data-screen': 'cannot-inspect' },
    h('h1', {}, 'Qorm cannot inspect this machine'),
    h('p', { class: 'lead' }, 'The benchmark has to detect the memory system before it can measure it.'),
    screens.systemCard(report, screens.recheck)), 'replace');
}
