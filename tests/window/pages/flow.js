// Runs the bridge through its paths and hands the observations to the test's save_results.
const ipc = window.__QORM_IPC__;
const tricky = 'quote " apostrophe \' </script><script>alert(1)</script> \u2028 \u2029 \\ ${x} <!--';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
}

async function describe(path) {
  const response = await fetch(path);
  const body = await response.text();
  return {
    status: response.status,
    cacheControl: response.headers.get('cache-control'),
    pragma: response.headers.get('pragma'),
    expires: response.headers.get('expires'),
    csp: response.headers.get('content-security-policy'),
    type: response.headers.get('content-type'),
    body: body.slice(0, 4000),
  };
}

async function run() {
  const report = { tricky };
  report.granted = await outcome(ipc.invoke('installation_check', { echo: tricky }));
  report.unknown = await outcome(ipc.invoke('no_such_command', {}));
  report.framework = await outcome(ipc.invoke('plugin:window|set_title', { title: 'x' }));
  report.notFound = await outcome(ipc.invoke('delete_run', {}));
  report.dropped = await outcome(ipc.invoke('load_metrics', {}));
  report.fromWorker = await outcome(ipc.invoke('list_runs', {}));
  report.badArgs = await outcome(ipc.invoke('environment', [1, 2]));

  const received = [];
  const unlisten = await ipc.listen('test:tick', (event) => received.push(event.payload));
  report.listenType = typeof unlisten;
  report.started = await outcome(ipc.invoke('start_run', { count: 40 }));
  for (let i = 0; i < 250 && received.length < 40; ++i) await sleep(20);
  report.events = received.slice();
  await unlisten();
  await ipc.invoke('start_run', { count: 5 });
  await sleep(300);
  report.afterUnlisten = received.length;

  report.index = await describe('/index.html?v=1.0.0-beta');
  report.script = await describe('/assets/main-Dx39Hy1I.js');
  report.missing = await describe('/no/such/asset.png');
  report.splash = [await describe('/splash.html'), await describe('/splash.html')];
  report.windowOpen = window.open('https://example.org/') === null;

  // The policy from the response header is in force: no inline script, no style attribute;
  // styles set through the CSSOM still apply.
  const probe = document.createElement('div');
  probe.setAttribute('style', 'width: 123px');
  document.body.append(probe);
  report.styleAttributeBlocked = getComputedStyle(probe).width !== '123px';
  probe.style.width = '77px';
  report.cssomStyleApplied = getComputedStyle(probe).width === '77px';
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineScriptRan = true;';
  document.head.append(inline);
  report.inlineScriptBlocked = window.inlineScriptRan !== true;
  await ipc.invoke('save_results', { report });
}

run().catch((error) => ipc.invoke('save_results', { report: { crash: String(error && error.stack || error) } }));
