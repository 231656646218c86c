// Subscribes, loads a new page, and checks that the new page gets none of the old page's events
// (its own handlers have the same ids as the old page's). The old page also subscribes while it
// is being replaced, after the new load has started.
const ipc = window.__QORM_IPC__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

if (new URLSearchParams(location.search).get('phase') !== '2') {
  await ipc.listen('test:tick', () => {});
  addEventListener('pagehide', () => {
    ipc.listen('test:tick', () => {}).catch(() => {});
  });
  location.href = '/reload.html?phase=2';
} else {
  const seen = [];
  await ipc.listen('other:event', (event) => seen.push(event.event));
  await ipc.listen('third:event', (event) => seen.push(event.event));
  await ipc.invoke('start_run', { count: 5 });
  for (let i = 0; i < 250 && !seen.includes('other:event'); ++i) await sleep(20);
  await sleep(100);
  await ipc.invoke('save_results', { report: { seen } });
}
