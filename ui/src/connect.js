// Connecting to the shell: the environment, the system check, and the screen they lead to.
import { invoke } from './ipc.js';
import { go, show } from './navigation.js';
import { errorText } from './rules/errors.js';
import { isDropped } from './rules/guarded_queue.js';
import { loadingScreen } from './screens/waiting.js';
import { showStatusPath } from './statusbar.js';
import { state } from './state.js';

export async function connect() {
  let environment;
  try {
    environment = await invoke('environment');
  } catch (error) {
    go('attention', { text: `Could not reach the Qorm backend.\n\n${errorText(error)}`, retry: connect });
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
    go('build', { root });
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
      go('attention', {
        text: `The system check could not finish.\n\n${errorText(error)}`, retry: connect,
      });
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
    go('home', { direction });
    return;
  }
  go('cannot-inspect');
}
