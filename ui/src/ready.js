// Tells the shell, once, that the first screen stands: after two animation frames or 400 ms,
// whichever comes first. The shell then shows the main window and closes the splash.
import { invoke } from './ipc.js';

let arranged = false;

export function reportReadyOnce() {
  if (arranged) return;
  arranged = true;
  let sent = false;
  const send = () => {
    if (sent) return;
    sent = true;
    invoke('frontend_ready').catch(() => {});
  };
  requestAnimationFrame(() => requestAnimationFrame(send));
  setTimeout(send, 400);
}
