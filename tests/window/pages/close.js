// The page of the close tests, run by the real program in place of its user interface: it
// starts a full run and answers the shell's close question as the user who agrees to stop.
const ipc = window.__QORM_IPC__;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function start() {
  let asked = false;
  await ipc.listen('app:close-requested', async (event) => {
    // Only the shell's own question, with its null payload, is answered.
    if (asked || event.payload !== null) return;
    asked = true;
    // Time for the test to see that the window and the run are still there.
    await sleep(2000);
    await ipc.invoke('close_application', {});
  });
  await ipc.invoke('frontend_ready', {});
  // Without a checkout the start is refused and the program stays idle.
  await ipc.invoke('start_run', { mode: 'full', tier: 'lite', livePlot: false }).catch(() => {});
}

start();
