// Subscribes, loads a new page, and checks that the new page gets none of the old page's events
// (its own first handler has the same id as the old page's).
const ipc = window.__QORM_IPC__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

if (new URLSearchParams(location.search).get('phase') !== '2') {
  await ipc.listen('test:tick', () => {});
  location.href = '/reload.html?phase=2';
} else {
  const seen = [];
  await ipc.listen('other:event', (event) => seen.push(event.event));
  await ipc.invoke('start_run', { count: 5 });
  for (let i = 0; i < 250 && !seen.includes('other:event'); ++i) await sleep(20);
  await ipc.invoke('save_results', { report: { seen } });
}
