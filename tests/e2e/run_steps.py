# Steps the run flows share: starting a full run of a tier from Home, watching the running
# screen, reading a run folder's record, finding the benchmark's processes, and asking the main
# window to close as a window manager does.
import ctypes
import ctypes.util
import glob
import json
import os
import re

HOME = 'Characterise your memory system'
RUNNING = 'Benchmark in progress'
RECORD = 'qorm-gui-run.json'
# Knobs that keep a run going after its first points until it is stopped, and keep the traffic
# generator alive long after the benchmark is gone: only a real stop ends them.
HANG_KNOBS = ['hang_after=2', 'traffic_gen_linger=3600', 'traffic_gen_lifetime=3600']


def run_folders(session, mode='*'):
    return sorted(glob.glob(os.path.join(session.checkout, f'measuring_gui_{mode}_*')))


def run_record(folder):
    with open(os.path.join(folder, RECORD), encoding='utf-8') as record:
        return json.load(record)


def progress_value(session):
    bar = session.find('progress bar', 'Benchmark progress')
    return session.a11y.value_of(bar)


def wait_for_progress(session, above=0):
    """Waits until the running screen's bar shows more than `above` percent; returns it."""
    return session.wait_until(
        lambda: (lambda value: value if value > above else None)(progress_value(session)),
        f'the progress bar above {above} %')


def start_full_run(session, tier):
    """From Home: the full-run card, then the tier's card; returns at the running screen."""
    session.activate('button', 'Start full run')
    session.wait_for_heading(re.compile(r'^Choose run detail'))
    session.activate('button', f'Start {tier.lower()} full run')
    session.wait_for_heading(RUNNING)
    # The kicker is an eyebrow: the tree gives its text as shown, in capitals.
    session.wait_for_text(re.compile(rf'^Full run · {tier}$', re.I | re.M))


def start_quick_run(session):
    session.activate('button', 'Start quick evaluation')
    session.wait_for_heading(RUNNING)
    session.wait_for_text(re.compile(r'^Quick evaluation$', re.I | re.M))


def benchmark_processes(session):
    """Ids of the live processes (zombies aside) that run a program of the checkout's build."""
    programs = os.path.join(session.checkout, 'build', 'bin') + os.sep
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat', encoding='utf-8', errors='replace') as stat:
                if stat.read().rsplit(')', 1)[1].split()[0] == 'Z':
                    continue
            with open(f'/proc/{entry}/cmdline', 'rb') as cmdline:
                program = cmdline.read().split(b'\0')[0].decode('utf-8', 'replace')
        except (OSError, IndexError):
            continue
        if program.startswith(programs):
            found.append(int(entry))
    return found


def wait_no_benchmark(session):
    """Waits until no program of the checkout runs any more."""
    session.a11y.wait_until(lambda: not benchmark_processes(session), 60,
                            'every benchmark process to end')


def open_history(session):
    session.activate('button', re.compile(r'^Previous results'))
    session.wait_for_heading('Previous results')


class _ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong),
                ('message_type', ctypes.c_ulong), ('format', ctypes.c_int),
                ('data', ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [('xclient', _ClientMessage), ('pad', ctypes.c_long * 24)]


def send_close_request(display, window_id):
    """Asks the window to close as a window manager does for the user's close button: a
    WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library('X11'))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise AssertionError(f'could not open the display {display}')
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window_id, 0)
        event.xclient.message_type = x11.XInternAtom(connection, b'WM_PROTOCOLS', 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(connection, b'WM_DELETE_WINDOW', 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(connection, event.xclient.window, 0, 0, ctypes.byref(event)):
            raise AssertionError('the close request could not be sent')
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)
