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

    # The folder chooser answers with the checkout; the trust question gets OK.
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


def quick_run_with_live_curves(session):
    """Home -> quick run with live curves -> results; returns the run folder."""
    # Slow points keep the running screen up long enough to watch it; a short linger ends the
    # traffic generator soon after the benchmark.
    set_knobs(session, ['point_ms=1500', 'traffic_gen_linger=2'])
    live = session.find('check box', 'Live curves')
    if not session.a11y.is_checked(live):
        session.a11y.activate(live)
    session.wait_until(lambda: session.a11y.is_checked(session.find('check box', 'Live curves')),
                       'the live-curves box to be checked')
    session.activate('button', 'Start quick evaluation')
    session.wait_for_heading('Benchmark in progress')
    # The kicker is set in capitals by the style sheet; the tree has the letters as drawn.
    session.wait_for_text(re.compile('^quick evaluation$', re.I | re.M))
    bar = session.find('progress bar', 'Benchmark progress')
    session.wait_until(lambda: session.a11y.value_of(bar) > 0, 'the progress bar to move', RUN_S)
    session.wait_for_text(re.compile(r'^[1-9]\d*%$', re.M))
    session.wait_for_text(re.compile(r'^About .* remaining$', re.M))
    session.screenshot('running')
    chart = session.find('group', re.compile(r'^\d+ measured points shown$'), deadline_s=RUN_S)
    shown = int(chart.name.split()[0])
    assert shown > 0, chart.name
    session.find('image', re.compile('^Bandwidth-latency curves'), within=chart)
    session.screenshot('running-live-curves')

    session.wait_for_heading('Your system profile', deadline_s=RUN_S)
    folders = run_folders(session)
    assert len(folders) == 1, folders
    folder = folders[0]
    assert os.path.basename(folder).startswith('measuring_gui_quick_'), folder
    shown = session.wait_for_text(re.compile('^(Unloaded latency|Results could not be read)$',
                                             re.I | re.M), deadline_s=RUN_S)
    if shown.group(0) == 'Results could not be read':
        page_before = session.text()
        session.a11y.focus(session.find('unknown', 'Details'))
        session.keys('Return')
        session.wait_until(lambda: session.text() != page_before, 'the details to open', 10)
        raise AssertionError('the results could not be read:\n' + session.text())
    page = session.text()
    # Tile labels are set in capitals by the style sheet.
    for tile in ('Unloaded latency', 'on an idle memory system', 'All reads', '50% reads',
                 'All writes'):
        assert tile.lower() in page.lower(), f'{tile!r} missing from the results:\n{page}'
    assert re.search(r'\d+\.\d GB/s', page) or re.search(r'\d+\.\d\nGB/s', page), page
    assert 'ns at this load' in page, page
    assert 'Complete' in page and 'Quick evaluation' in page, page
    session.find('image', re.compile('^Bandwidth-latency curves'))
    session.screenshot('results')
    return folder


def history_search_and_delete(session, folder):
    session.activate('button', 'Back')
    session.wait_for_heading('Characterise your memory system')
    session.activate('button', re.compile('^Previous results'))
    session.wait_for_heading('Previous results')
    session.wait_for_text('1 of 1 run')
    card_texts = session.text()
    assert 'Quick' in card_texts and 'Complete' in card_texts, card_texts
    assert 'peak bandwidth' in card_texts and 'unloaded latency' in card_texts, card_texts
    session.screenshot('history')

    # Search: a text that matches nothing, then one that matches the run's folder name.
    search = session.find('entry', 'Search saved runs')
    session.type_into(search, 'no such run')
    session.wait_for_text('No matching runs.')
    session.wait_for_text('0 of 0 runs')
    session.screenshot('history-search-nothing')
    session.type_into(search, 'quick')
    session.wait_for_text('1 of 1 run')

    # Filter: full runs only shows nothing, quick runs shows the run.
    choose(session, 'Run type', 'Full')
    session.wait_for_text('No matching runs.')
    choose(session, 'Run type', 'Quick')
    session.wait_for_text('1 of 1 run')
    session.screenshot('history-filtered')

    # Delete the run through the page's question.
    session.activate('button', 'Delete')
    dialog = session.find('dialog', 'Delete this run?')
    session.screenshot('delete-question')
    session.activate('button', 'Delete run', within=dialog)
    session.wait_for_text('No matching runs.')
    session.wait_gone('dialog', 'Delete this run?')
    session.wait_for_text('0 of 0 runs')
    assert not os.path.exists(folder), f'{folder} is still on disk'
    assert run_folders(session) == []
    session.screenshot('history-after-delete')


def choose(session, name, option):
    """Picks `option` in the drop-down named `name` with the keyboard, as a person does."""
    session.desktop.focus_window('Qorm Benchmark')
    session.a11y.focus(session.find('combo box', name))
    session.wait_until(lambda: session.a11y.is_focused(session.find('combo box', name)),
                       f'the focus on {name}')

    def value():
        return session.a11y.combo_value(session.find('combo box', name))
    for key in ('Home',) + ('Down',) * 6:
        current = value()
        if current == option:
            return
        session.keys(key)
        if key == 'Down':
            session.wait_until(lambda: value() != current, f'{name} to move past {current!r}')
    raise AssertionError(f'{name} never showed {option!r}')


def flow(session):
    setup_and_build(session)
    folder = quick_run_with_live_curves(session)
    history_search_and_delete(session, folder)


if __name__ == '__main__':
    run_flow(flow, 'quick_run', __file__)
