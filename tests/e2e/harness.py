# The end-to-end harness: runs the real Qorm GUI program on a private desktop with a stand-in
# benchmark checkout and drives it through its accessibility tree, as a person with a screen
# reader would. A flow script calls run_flow(flow) with a function that receives a Session.
#
# run_flow works in two stages. The outer stage (what CTest starts) makes a temporary folder with
# the program, these scripts, a fresh unbuilt copy of the stand-in checkout and a home, hands it to
# user 65534 when it runs as root (the program refuses to build as root), and starts the inner
# stage as that user under a deadline. The inner stage starts Xvfb, a private session bus and the
# program, runs the flow and stops everything. The outer stage then copies the screenshots and
# logs into the build folder, ends whatever the session left behind, and removes the folder.
import argparse
import faulthandler
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from desktop import Desktop, stop_process
from zenity_standin import StandinZenity

UNPRIVILEGED_ID = 65534
MARKER = 'QORM_E2E_SESSION'
WINDOW_TITLE = 'Qorm Benchmark'
APP_NAME = 'qorm-gui'
# How long the page may take to react to one action, generously, for a loaded 2-core machine.
REACTION_S = 90


class Session:
    """One program under test on its private desktop. Paths: `root` (the temporary folder),
    `home`, `checkout` (the stand-in benchmark, unbuilt at first), `artifacts` (screenshots and
    logs end up in the build folder)."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, 'home')
        self.checkout = os.path.join(root, 'checkout')
        self.program_path = os.path.join(root, 'bin', 'qorm-gui')
        self.artifacts = os.path.join(root, 'artifacts')
        os.makedirs(self.artifacts, exist_ok=True)
        self.zenity = StandinZenity(os.path.join(root, 'zenity'))
        self.desktop = Desktop(os.path.join(root, 'desktop'), self.artifacts)
        os.environ.update(self.desktop.env)
        import accessible  # after the bus exists: the AT-SPI library finds it at start
        self.a11y = accessible
        self.tree = None
        self.program = None
        self.program_log = os.path.join(self.artifacts, 'program.log')
        self.shots = 0

    # -- the program --------------------------------------------------------------------------

    def program_env(self, extra=None):
        runtime = os.path.join(self.root, 'run')
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        temp = os.path.join(self.root, 'tmp')
        os.makedirs(temp, exist_ok=True)
        env = {
            'PATH': self.zenity.bin + ':/usr/local/bin:/usr/bin:/bin',
            'HOME': self.home,
            'XDG_CONFIG_HOME': os.path.join(self.home, '.config'),
            'XDG_CACHE_HOME': os.path.join(self.home, '.cache'),
            'XDG_DATA_HOME': os.path.join(self.home, '.local', 'share'),
            'XDG_RUNTIME_DIR': runtime,
            'TMPDIR': temp,
            'LANG': 'en_US.UTF-8',
            'WEBKIT_DISABLE_DMABUF_RENDERER': '1',
            'GDK_BACKEND': 'x11',
            MARKER: os.environ[MARKER],
            **self.desktop.env,
        }
        env.update(extra or {})
        return env

    def start_program(self, extra_env=None):
        """Starts the program and waits until its main window's page is in the accessibility
        tree. Fails (never skips) when the tree does not show the page."""
        log = open(self.program_log, 'ab')
        self.program = subprocess.Popen([self.program_path], cwd=self.home,
                                        env=self.program_env(extra_env),
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        # The driver meets the program once its main window is there (see Tree.window).
        self.wait_until(lambda: self.desktop.window_id(WINDOW_TITLE), 'the main window')
        self.tree = self.a11y.Tree(APP_NAME, WINDOW_TITLE)
        self.wait_until(lambda: self._main_document(), 'the main window\'s page in the '
                        'accessibility tree (is the AT-SPI bridge missing?)')
        return self.program

    def _main_document(self):
        self.check_running()
        frame = self.tree.window()
        if frame is None:
            return None
        for document in self.tree.find_all('document web', root=frame):
            return document
        return None

    def document(self):
        """The main window's page."""
        return self.wait_until(self._main_document, 'the main window\'s page')

    def check_running(self):
        if self.program is not None and self.program.poll() is not None:
            raise AssertionError(f'the program ended unexpectedly with status '
                                 f'{self.program.returncode}')

    def stop_program(self):
        stop_process(self.program)

    # -- finding, reading and acting ----------------------------------------------------------

    def wait_until(self, check, what, deadline_s=REACTION_S):
        """Polls `check` until it returns something truthy, which is returned."""
        def checked():
            self.check_running()
            return check()
        return self.a11y.wait_until(checked, deadline_s, what)

    def find(self, role, name, deadline_s=REACTION_S, within=None, enabled=True):
        """Waits for exactly one showing control of `role` named `name` (text: exact; compiled
        pattern: searched) and returns it; `enabled` None accepts disabled ones too."""
        def one():
            scope = within if within is not None else self._main_document()
            found = self.tree.find_all(role, name, root=scope, enabled=enabled)
            if len(found) > 1:
                raise AssertionError(f'{len(found)} controls of role {role!r} named {name!r}')
            return found[0] if found else None
        return self.wait_until(one, f'{role} {describe(name)}', deadline_s)

    def find_all(self, role, name=None, within=None):
        scope = within if within is not None else self.document()
        return self.tree.find_all(role, name, root=scope)

    def activate(self, role, name, deadline_s=REACTION_S, within=None):
        """Finds an enabled control and runs its default action; returns it."""
        node = self.find(role, name, deadline_s, within)
        self.a11y.activate(node)
        return node

    def type_into(self, node, text, replace=True):
        """Focuses a text field and types `text` through the X server, like a keyboard."""
        self.desktop.focus_window(WINDOW_TITLE)
        self.a11y.focus(node)
        if replace:
            self.desktop.keys('ctrl+a', 'BackSpace')
        self.desktop.type_text(text)

    def keys(self, *names):
        self.desktop.focus_window(WINDOW_TITLE)
        self.desktop.keys(*names)

    def text(self, within=None):
        """Every text shown on the page (or below `within`), one node per line."""
        return self.tree.texts(within if within is not None else self.document())

    def wait_for_text(self, pattern, deadline_s=REACTION_S, within=None):
        """Waits until the page shows `pattern` (a text or a compiled pattern); returns the
        match."""
        regex = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))
        return self.wait_until(lambda: regex.search(self.text(within)),
                               f'the text {describe(pattern)}', deadline_s)

    def wait_for_heading(self, name, deadline_s=REACTION_S):
        """Waits for a screen (or dialog) by its heading."""
        return self.find('heading', name, deadline_s)

    def wait_gone(self, role, name, deadline_s=REACTION_S):
        self.wait_until(lambda: not self.tree.find_all(role, name, root=self._main_document()),
                        f'{role} {describe(name)} to go away', deadline_s)

    def screenshot(self, screen):
        """Saves the main window as NN-<screen>.png in the flow's screenshot folder, and its
        accessibility tree beside it as NN-<screen>.txt (what a screen reader gets)."""
        self.shots += 1
        path = os.path.join(self.artifacts, f'{self.shots:02d}-{screen}.png')
        # Let the page finish its screen transition before the picture (the picture only;
        # nothing waits on this).
        time.sleep(0.8)
        self.desktop.screenshot(path, WINDOW_TITLE)
        with open(path[:-4] + '.txt', 'w', encoding='utf-8') as tree:
            tree.write(self.tree.dump(self.document()))
        return path

    def close(self):
        self.stop_program()
        self.desktop.close()


def describe(pattern):
    return f'/{pattern.pattern}/' if isinstance(pattern, re.Pattern) else repr(pattern)


# -- the two stages ---------------------------------------------------------------------------


def _marked_processes(root):
    """Ids of the processes that carry this session's marker in their environment."""
    wanted = f'{MARKER}={root}'.encode()
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f'/proc/{entry}/environ', 'rb') as environ:
                if wanted in environ.read().split(b'\0'):
                    found.append(int(entry))
        except OSError:
            continue
    return found


def end_leftovers(root):
    """Ends every process this session started that is still there (benchmark helpers the
    program started in sessions of their own, the accessibility bus, ...)."""
    for pid in _marked_processes(root):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _inner(flow, root, deadline_s):
    os.environ[MARKER] = root
    # A hang inside a call (not in a wait with its own deadline) still ends with a report.
    faulthandler.dump_traceback_later(max(deadline_s - 30, 30), exit=True)
    session = None
    status = 1
    try:
        session = Session(root)
        flow(session)
        status = 0
    except Exception:  # the report of any failure, then the tree and a picture of the moment
        traceback.print_exc()
        if session is not None:
            try:
                if session.tree is not None:
                    with open(os.path.join(session.artifacts, 'failure-tree.txt'), 'w',
                              encoding='utf-8') as out:
                        out.write(session.tree.dump())
                session.desktop.screenshot(os.path.join(session.artifacts, 'failure.png'))
            except Exception:
                traceback.print_exc()
    finally:
        if session is not None:
            session.close()
    if status != 0:
        log = os.path.join(root, 'artifacts', 'program.log')
        if os.path.exists(log):
            with open(log, encoding='utf-8', errors='replace') as text:
                lines = text.readlines()
            sys.stderr.write('--- last lines of the program\'s output ---\n')
            sys.stderr.writelines(lines[-40:])
    return status


def _prepare(root, program, standin):
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(root, 'bin'))
    shutil.copy2(program, os.path.join(root, 'bin', 'qorm-gui'))
    shutil.copytree(here, os.path.join(root, 'e2e'),
                    ignore=shutil.ignore_patterns('__pycache__', '*.txt', '*.md'))
    shutil.copytree(standin, os.path.join(root, 'checkout'),
                    ignore=shutil.ignore_patterns('build', 'standin.log', '*.o'))
    os.makedirs(os.path.join(root, 'home'))
    if os.geteuid() == 0:
        for folder, dirs, files in os.walk(root):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
    os.chmod(root, 0o755)


def _outer(name, script, args):
    root = tempfile.mkdtemp(prefix=f'qorm-e2e-{name}-')
    status = 1
    try:
        _prepare(root, args.program, args.standin)
        command = ['/usr/bin/python3', os.path.join(root, 'e2e', os.path.basename(script)),
                   '--inner', root, '--deadline', str(args.deadline)]
        if os.geteuid() == 0:
            command = ['setpriv', f'--reuid={UNPRIVILEGED_ID}', f'--regid={UNPRIVILEGED_ID}',
                       '--clear-groups', '--'] + command
        env = {'PATH': '/usr/local/bin:/usr/bin:/bin', 'LANG': 'en_US.UTF-8',
               'HOME': os.path.join(root, 'home'), MARKER: root,
               'TMPDIR': os.path.join(root, 'tmp'), 'PYTHONDONTWRITEBYTECODE': '1'}
        os.makedirs(env['TMPDIR'], exist_ok=True)
        if os.geteuid() == 0:
            os.chown(env['TMPDIR'], UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        inner = subprocess.Popen(command, cwd=root, env=env, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
        try:
            status = inner.wait(args.deadline)
        except subprocess.TimeoutExpired:
            sys.stderr.write(f'the flow did not finish within {args.deadline} s: stopping it\n')
            os.killpg(inner.pid, signal.SIGKILL)
            inner.wait()
            status = 1
        if status < 0:
            sys.stderr.write(f'the flow was ended by signal {-status}\n')
            status = 1
    finally:
        end_leftovers(root)
        target = os.path.join(args.artifacts, name)
        shutil.rmtree(target, ignore_errors=True)
        if os.path.isdir(os.path.join(root, 'artifacts')):
            shutil.copytree(os.path.join(root, 'artifacts'), target)
            print(f'screenshots and logs: {target}')
        if os.environ.get('QORM_E2E_KEEP'):
            print(f'kept the session folder {root}')
        else:
            shutil.rmtree(root, ignore_errors=True)
    return status


def run_flow(flow, name, script):
    """The entry point of a flow script: `flow(session)` drives the program; `name` names its
    screenshot folder; `script` is the script's own path (__file__)."""
    parser = argparse.ArgumentParser()
    parser.add_argument('--inner')
    parser.add_argument('--program')
    parser.add_argument('--standin')
    parser.add_argument('--artifacts')
    parser.add_argument('--deadline', type=float, default=600)
    args = parser.parse_args()
    if args.inner:
        sys.exit(_inner(flow, args.inner, args.deadline))
    if not (args.program and args.standin and args.artifacts):
        parser.error('--program, --standin and --artifacts are needed')
    sys.exit(_outer(name, script, args))
