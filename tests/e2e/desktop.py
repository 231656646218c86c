# A private desktop for one end-to-end test: its own Xvfb, its own session bus that can start only
# the accessibility bus (no file-chooser portal, so the program falls back to zenity), window
# screenshots and keyboard input through the X server.
import os
import signal
import subprocess
import time

A11Y_SERVICE = """[D-BUS Service]
Name=org.a11y.Bus
Exec=/usr/libexec/at-spi-bus-launcher
"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def _read_line(fd, deadline_s, what):
    """Reads one line from `fd` within `deadline_s` seconds."""
    end = time.monotonic() + deadline_s
    data = b''
    os.set_blocking(fd, False)
    while b'\n' not in data:
        if time.monotonic() > end:
            raise AssertionError(f'{what} did not start within {deadline_s} s')
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            raise AssertionError(f'{what} ended before it was ready')
        data += chunk
    return data.split(b'\n', 1)[0].decode().strip()


def stop_process(process, grace_s=10):
    """Ends a child we started: SIGTERM, then SIGKILL after `grace_s` seconds."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace_s)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Desktop:
    """Xvfb plus a private session bus; `env` holds DISPLAY and DBUS_SESSION_BUS_ADDRESS."""

    def __init__(self, folder, log_folder):
        self.folder = folder
        self.xvfb = None
        self.bus = None
        os.makedirs(folder, exist_ok=True)
        read_end, write_end = os.pipe()
        with open(os.path.join(log_folder, 'xvfb.log'), 'wb') as log:
            self.xvfb = subprocess.Popen(
                ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1600x1000x24',
                 '-nolisten', 'tcp'],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(write_end)
        try:
            self.display = ':' + _read_line(read_end, 60, 'Xvfb')
        finally:
            os.close(read_end)

        services = os.path.join(folder, 'services')
        sockets = os.path.join(folder, 'bus')
        os.makedirs(services, exist_ok=True)
        os.makedirs(sockets, exist_ok=True)
        with open(os.path.join(services, 'org.a11y.Bus.service'), 'w', encoding='utf-8') as out:
            out.write(A11Y_SERVICE)
        config = os.path.join(folder, 'session-bus.conf')
        with open(config, 'w', encoding='utf-8') as out:
            out.write(BUS_CONFIG.format(folder=sockets, services=services))
        read_end, write_end = os.pipe()
        with open(os.path.join(log_folder, 'session-bus.log'), 'wb') as log:
            self.bus = subprocess.Popen(
                ['dbus-daemon', '--config-file=' + config, '--nofork',
                 '--print-address=' + str(write_end)],
                pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                env=dict(os.environ, DISPLAY=self.display))
        os.close(write_end)
        try:
            self.bus_address = _read_line(read_end, 60, 'the session bus')
        finally:
            os.close(read_end)
        self.env = {'DISPLAY': self.display, 'DBUS_SESSION_BUS_ADDRESS': self.bus_address}

    def run_x(self, args, deadline_s=30):
        """Runs an X client (xdotool, import, ...) against this display; returns its output."""
        done = subprocess.run(args, env=dict(os.environ, **self.env), capture_output=True,
                              timeout=deadline_s, check=False)
        return done.returncode, done.stdout.decode('utf-8', 'replace')

    def window_id(self, title):
        """The X id of the viewable window with exactly this title, or None."""
        code, out = self.run_x(['xdotool', 'search', '--onlyvisible', '--name', f'^{title}$'])
        ids = out.split()
        return ids[0] if code == 0 and ids else None

    def screenshot(self, path, title=None):
        """Saves the window titled `title` (else the whole screen) as a PNG at `path`."""
        window = self.window_id(title) if title else None
        code, out = self.run_x(['import', '-window', window or 'root', path], deadline_s=60)
        if code != 0:
            raise AssertionError(f'could not take a screenshot: {out}')

    def focus_window(self, title):
        """Gives the keyboard focus to the window titled `title` (there is no window manager)."""
        window = self.window_id(title)
        if window is None:
            raise AssertionError(f'no viewable window titled {title!r}')
        self.run_x(['xdotool', 'windowfocus', '--sync', window])

    def keys(self, *names):
        """Presses keys (xdotool names such as Return, Tab, ctrl+a) in the focused window."""
        code, out = self.run_x(['xdotool', 'key', '--clearmodifiers', *names])
        if code != 0:
            raise AssertionError(f'xdotool key failed: {out}')

    def type_text(self, text):
        code, out = self.run_x(['xdotool', 'type', '--delay', '30', text], deadline_s=60)
        if code != 0:
            raise AssertionError(f'xdotool type failed: {out}')

    def close(self):
        stop_process(self.bus)
        stop_process(self.xvfb)
