# End to end: cancelling runs from the running screen, once keeping the incomplete measurements
# and once deleting them: where the page goes, what the history shows, what stays on disk, and
# that no benchmark process outlives the cancellation.
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import run_flow  # noqa: E402
from quick_run_flow import set_knobs, setup_and_build  # noqa: E402
from run_steps import (  # noqa: E402
    HANG_KNOBS, HOME, RUNNING, benchmark_processes, open_history, run_folders, run_record,
    start_full_run, start_quick_run, wait_for_progress, wait_no_benchmark)


def cancel_through_dialog(session, answer, screen):
    """Presses the running screen's Cancel and answers the question with `answer`."""
    session.activate('button', 'Cancel')
    dialog = session.find('dialog', 'Cancel benchmark?')
    session.wait_for_text('Choose whether to keep the incomplete measurements for inspection.',
                          within=dialog)
    session.find('button', 'Continue benchmark', within=dialog)
    session.screenshot(screen)
    session.activate('button', answer, within=dialog)


def flow(session):
    set_knobs(session, HANG_KNOBS)
    setup_and_build(session)

    # A lite full run, cancelled with its measurements kept.
    start_full_run(session, 'Lite')
    wait_for_progress(session)
    assert benchmark_processes(session), 'no benchmark process while the run measures'
    folders = run_folders(session, 'full')
    assert len(folders) == 1, folders
    kept = folders[0]
    session.screenshot('running-full')
    cancel_through_dialog(session, 'Cancel and keep data', 'cancel-question-keep')
    session.wait_for_heading(HOME)
    session.wait_gone('heading', RUNNING)
    wait_no_benchmark(session)
    assert os.path.isdir(kept), kept
    record = run_record(kept)
    assert record['status'] == 'cancelled' and record['completed'] is False, record
    assert any(os.scandir(os.path.join(kept, 'multisequential', 'lat'))), \
        'the kept run has no measurements'
    session.screenshot('home-after-keep')

    open_history(session)
    session.wait_for_text(re.compile(r'^Cancelled$', re.M))
    session.wait_for_text(re.compile(r'^Lite$', re.M))
    session.screenshot('history-kept')
    session.activate('button', 'Back')
    session.wait_for_heading(HOME)

    # A quick run, cancelled with its measurements deleted.
    start_quick_run(session)
    wait_for_progress(session)
    assert benchmark_processes(session), 'no benchmark process while the run measures'
    folders = run_folders(session, 'quick')
    assert len(folders) == 1, folders
    discarded = folders[0]
    session.screenshot('running-quick')
    cancel_through_dialog(session, 'Cancel and delete data', 'cancel-question-delete')
    session.wait_for_heading(HOME)
    wait_no_benchmark(session)
    assert not os.path.exists(discarded), f'{discarded} is still there'
    assert run_folders(session) == [kept], run_folders(session)

    open_history(session)
    session.wait_for_text(re.compile(r'^Cancelled$', re.M))
    cards = session.find_all('button', 'Delete')
    assert len(cards) == 1, f'{len(cards)} runs listed, only the kept one is saved'
    assert not session.find_all('button', 'Load more'), 'Load more shown with every run listed'
    session.screenshot('history-after-delete')


if __name__ == '__main__':
    run_flow(flow, 'cancel', __file__)
