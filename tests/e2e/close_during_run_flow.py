# End to end: the window manager asks the main window to close while a run measures. The page
# asks first; answering "Keep Qorm open" changes nothing, answering "Close Qorm" stops the run with
# its measurements kept and ends the program. Started again, the history shows the run as
# cancelled, never as still running.
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import WINDOW_TITLE, run_flow  # noqa: E402
from quick_run_flow import set_knobs, setup_and_build  # noqa: E402
from run_steps import (  # noqa: E402
    HANG_KNOBS, HOME, RUNNING, benchmark_processes, open_history, run_folders, run_record,
    send_close_request, start_full_run, wait_for_progress, wait_no_benchmark)

BUSY_TEXT = 'Qorm will stop the active workers and keep incomplete measurements before closing.'


def ask_to_close(session):
    """Sends the window manager's close request; returns the page's question."""
    window = session.desktop.window_id(WINDOW_TITLE)
    assert window, 'no main window'
    send_close_request(session.desktop.display, window)
    dialog = session.find('dialog', 'Close Qorm?')
    session.wait_for_text(BUSY_TEXT, within=dialog)
    return dialog


def flow(session):
    set_knobs(session, HANG_KNOBS)
    setup_and_build(session)
    start_full_run(session, 'Lite')
    wait_for_progress(session)
    folders = run_folders(session, 'full')
    assert len(folders) == 1, folders
    folder = folders[0]
    assert run_record(folder)['status'] == 'running'

    # Keeping the program open leaves the run going.
    dialog = ask_to_close(session)
    session.activate('button', 'Keep Qorm open', within=dialog)
    session.wait_gone('dialog', 'Close Qorm?')
    session.find('heading', RUNNING)
    assert benchmark_processes(session), 'the run stopped although the program stays open'

    dialog = ask_to_close(session)
    session.screenshot('close-question')
    session.activate('button', 'Close Qorm', within=dialog)
    status = session.a11y.wait_until(lambda: session.program.poll() is not None
                                     and [session.program.returncode], 90,
                                     'the program to end after "Close Qorm"')[0]
    assert status == 0, f'the program ended with status {status}'
    wait_no_benchmark(session)
    record = run_record(folder)
    assert record['status'] == 'cancelled' and record['completed'] is False, record

    # Started again, the program knows its checkout and lists the run as cancelled.
    session.start_program()
    session.wait_for_heading(HOME)
    open_history(session)
    session.wait_for_text(re.compile(r'^Cancelled$', re.M))
    text = session.text()
    assert not re.search(r'^(Running|Interrupted)$', text, re.M), text
    assert len(session.find_all('button', 'Delete')) == 1, text
    session.screenshot('history-after-restart')
    assert run_record(folder)['status'] == 'cancelled'


if __name__ == '__main__':
    run_flow(flow, 'close_during_run', __file__)
