# End to end: a full run of the lite tier from Home through the tier choice, its progress on the
# running screen, its results with the Qorm Score and tiles, and the files it leaves on disk.
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import run_flow  # noqa: E402
from quick_run_flow import set_knobs, setup_and_build  # noqa: E402
from run_steps import (  # noqa: E402
    RUNNING, benchmark_processes, run_folders, run_record, start_full_run,
    wait_for_progress)

# The lite grid of the stand-in is two mixes by three pauses; a point takes long enough to see
# the bar move between points.
KNOBS = ['point_ms=5000']
RUN_S = 300


def flow(session):
    set_knobs(session, KNOBS)
    setup_and_build(session)

    start_full_run(session, 'Lite')
    session.wait_for_text('Measuring bandwidth and latency across every read/write mix')
    session.wait_for_text(re.compile(r'^765$', re.M))  # the lite plan's points
    first = wait_for_progress(session)
    assert first < 100, first
    assert benchmark_processes(session), 'no benchmark process while the run measures'
    session.wait_for_text(re.compile(r'^About .+ remaining$', re.M))
    session.screenshot('running')
    later = wait_for_progress(session, above=first)
    assert later > first, (first, later)

    # The running screen stays until the results are read, then the results settle in.
    session.wait_for_heading('Qorm results', deadline_s=RUN_S)
    session.wait_gone('heading', RUNNING)
    session.wait_for_text(re.compile(r'^Complete Full run$', re.M))
    session.wait_for_text('Curve efficiency against the theoretical peak.')
    score = session.wait_for_text(re.compile(r'^(\d+(?:\.\d)?)\s*/\s*100$', re.M))
    assert 0 < float(score.group(1)) <= 100, score.group(0)
    text = session.text()
    for tile in ('Peak bandwidth', 'Peak sustained', 'mean peak over 2 mixes', 'Unloaded latency',
                 'on an idle memory system'):
        assert re.search(f'^{tile}$', text, re.I | re.M), f'no {tile!r} in:\n{text}'
    assert re.search(r'^\d+\.\d\s*GB/s$', text, re.M), text
    session.find('button', 'Enlarge')
    session.screenshot('results')

    folders = run_folders(session, 'full')
    assert len(folders) == 1, folders
    folder = folders[0]
    assert os.path.basename(folder) in text, text
    processed = os.path.join(folder, 'multisequential', 'processed')
    for name in ('memory_curves.csv', 'memory_curves.pdf', 'qorm_score.json',
                 'gui-export.json'):
        path = os.path.join(processed, name)
        assert os.path.getsize(path) > 0, path
    with open(os.path.join(processed, 'memory_curves.csv'), encoding='utf-8') as csv:
        rows = csv.read().splitlines()
    assert rows[0] == 'rd_percentage,pause,bandwidth_mean,latency_mean', rows[0]
    assert len(rows) == 1 + 6, rows
    with open(os.path.join(processed, 'memory_curves.pdf'), 'rb') as pdf:
        assert pdf.read(5) == b'%PDF-'
    record = run_record(folder)
    assert record['status'] == 'completed' and record['completed'] is True, record
    assert record['mode'] == 'full' and record['tier'] == 'lite', record
    assert record['figures']['hasData'] is True, record
    assert not benchmark_processes(session)


if __name__ == '__main__':
    run_flow(flow, 'lite_run', __file__)
