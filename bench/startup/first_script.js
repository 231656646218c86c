// The benchmark's stand-in for the page script: the main page's first script calls the shell
// at once, so the measurement ends when a script of the main window first runs.
window.__QORM_IPC__.invoke('frontend_ready');
