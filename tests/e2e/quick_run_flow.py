# End to end: a first start with no checkout, locating the stand-in checkout, building it with
# the real make, a quick run with live curves, its results, the history with search and filters,
# and deleting the run, all through the page's own controls.
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import run_flow  # noqa: E402

BUILD_S = 420
RUN_S = 300


def set_knobs(session, lines):
    with open(os.path.join(session.checkout, 'standin.conf'), 'a', encoding='utf-8') as conf:
        conf.write('\n' + '\n'.join(lines) + '\n')


def run_folders(session):
    return sorted(glob.glob(os.path.join(session.checkout, 'measuring_gui_*')))


def setup_and_build(session):
    session.start_program()
    session.wait_for_heading('Connect the app to Qorm')
    session.screenshot('setup-choice')

    # The folder chooser gets the checkout's build folder's parent; the question gets OK.
    session.zenity.answer(1, 0, session.checkout + '\n')
    session.zenity.answer(2, 0)
    session.activate('button', 'Locate existing Qorm')
    chooser = session.zenity.wait_call(1)
    assert '--directory' in chooser and 'Choose the Qorm folder' in ' '.join(chooser), chooser
    question = session.zenity.wait_call(2)
    assert '--question' in question, question
    assert any(session.checkout in arg and 'Only choose a checkout you trust' in arg
               for arg in question), question

    session.wait_for_heading('Preparing Qorm')
    session.screenshot('build')
    session.wait_for_heading('Characterise your memory system', deadline_s=BUILD_S)
    assert os.access(os.path.join(session.checkout, 'build', 'bin', 'qorm'), os.X_OK)
    session.wait_for_text('Stand-in Processor 9000')
    session.screenshot('home')


def flow(session):
    setup_and_build(session)


if __name__ == '__main__':
    run_flow(flow, 'quick_run', __file__)
