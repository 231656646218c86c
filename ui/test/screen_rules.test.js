// The screens' rules without a DOM: running progress, results figures and texts, the history's
// cards and deletion order, and the system card's rows.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  enoughPoints, measuredPoints, nextFraction, progressFigures, remainingText,
} from '../src/rules/run_progress.js';
import {
  backpressure, cacheGet, cachePut, meter, noScoreText, peakLabel, runStatus, statusTexts,
  tableCurves, tablePage,
} from '../src/rules/results.js';
import {
  columnsFor, countLine, coverageNote, deleteInTurn, runDate, showsFigures, statusBadge,
} from '../src/rules/history.js';
import { cardGroups, firstSentence, readiness, shortTitle } from '../src/rules/system_report.js';
import { shuffledOrder, WAIT_TEXTS } from '../src/rules/wait_texts.js';

test('the progress bar only moves forward and is capped at 100 %', () => {
  let shown = 0;
  const seen = [];
  for (const fraction of [0.2, 0.1, 0.3, undefined, 1.7]) {
    const next = nextFraction(shown, fraction);
    if (next !== null) shown = next;
    seen.push(progressFigures(shown).text);
  }
  assert.deepEqual(seen, ['20%', '20%', '30%', '30%', '100%']);
  assert.equal(nextFraction(0, 0), 0, 'a first event at 0 still applies (its eta counts)');
  assert.equal(progressFigures(0.12345).width, '12.35%');
  assert.equal(remainingText('5 min', false), 'About 5 min remaining');
  assert.equal(remainingText('', true), null, 'an empty eta keeps a seen estimate');
  assert.equal(remainingText('', false), 'Waiting for the first data point');
});

test('live curves wait for one measured point in a quick run and two in a full run', () => {
  const curves = [{ ratio: 100, points: [[0, 80], [12.5, 90]] }, { ratio: 50, points: [[0, 85]] }];
  assert.equal(measuredPoints(curves), 1);
  assert.equal(enoughPoints('quick', 1), true);
  assert.equal(enoughPoints('full', 1), false);
  assert.equal(enoughPoints('full', 2), true);
});

test('the waiting texts are 40 and the shuffle is a permutation', () => {
  assert.equal(WAIT_TEXTS.length, 40);
  const order = shuffledOrder(40);
  assert.deepEqual([...order].sort((a, b) => a - b), Array.from({ length: 40 }, (_, i) => i));
  assert.deepEqual(shuffledOrder(4, () => 0), [1, 2, 3, 0]);
});

test('the waiting texts put a blank after every full stop and "a" before a consonant', () => {
  for (const text of WAIT_TEXTS) {
    assert.doesNotMatch(text, /[a-z]\.[A-Z]/, text);
    assert.doesNotMatch(text, /\ban [b-df-hj-np-tv-z]/i, text);
  }
});

test('backpressure warns only above a 2.5 % drop, meters need a theoretical peak', () => {
  assert.equal(backpressure(40, 39.2, 'en-US'), null);
  assert.equal(backpressure(40, 38, 'en-US').inline, '2.0 GB/s under load');
  assert.match(backpressure(40, 38, 'en-US').detail, /achieved 38\.0 GB\/s \(2\.0 GB\/s less/);
  assert.equal(backpressure(0, 0), null);
  assert.equal(backpressure(40, null), null);
  assert.deepEqual(meter(30, 0), { width: '0%', caption: 'Theoretical peak unavailable' });
  assert.deepEqual(meter(30, 40, 'en-US'), { width: '75.0%', caption: '75% of 40.0 GB/s theoretical' });
  assert.equal(meter(50, 40, 'en-US').width, '100.0%');
  assert.deepEqual([100, 0, 50, 120].map(peakLabel), ['All reads', 'All writes', '50% reads', 'All reads']);
});

test('the status of a run and the reason for a missing score', () => {
  const cases = [
    [null, 'complete', 'full', 'Full run'],
    [{ status: 'complete', complete: true, tier: 'lite' }, 'complete', 'full', 'Lite full run'],
    [{ status: 'complete', complete: true }, 'complete', 'quick', 'Quick evaluation'],
    [{ status: 'running', complete: false }, 'partial', 'full', 'Interrupted · saved measurements only'],
    [{ status: 'cancelled', complete: false }, 'partial', 'full', 'Cancelled · saved measurements only'],
    [{ complete: false }, 'legacy', 'full', 'Completion was not recorded.'],
  ];
  for (const [entry, status, mode, detail] of cases) {
    assert.equal(runStatus(entry), status);
    assert.equal(statusTexts(status, mode, entry).detail, detail);
  }
  const two = [{ ratio: 100, points: [[1, 2], [2, 3]] }];
  const reason = (over) => noScoreText({
    curvesComplete: true, status: 'complete', theoreticalGbs: 40, curves: two, ...over,
  });
  assert.equal(reason({ curvesComplete: false }), 'No score for a partial full run.');
  assert.equal(reason({ curvesComplete: false, status: 'legacy' }), 'No score was saved with this older run.');
  assert.equal(reason({ theoreticalGbs: 0, status: 'legacy' }), 'The hardware’s theoretical peak is unknown.');
  assert.equal(reason({}), 'No score was saved with this run.');
  assert.equal(reason({ curves: [{ ratio: 1, points: [[1, 2]] }] }), 'At least two valid points per mix are needed.');
});

test('the results cache keeps the five most recently used runs', () => {
  const cache = new Map();
  for (const folder of ['a', 'b', 'c', 'd', 'e']) cachePut(cache, folder, folder.toUpperCase());
  assert.equal(cacheGet(cache, 'a'), 'A');
  cachePut(cache, 'f', 'F');
  assert.deepEqual([...cache.keys()], ['c', 'd', 'e', 'a', 'f'], 'b was least recently used');
  assert.equal(cacheGet(cache, 'b'), undefined);
});

test('the data table pages 50 points and keeps only drawable curves, highest ratio first', () => {
  const points = Array.from({ length: 120 }, (_, i) => [i, i + 1]);
  assert.deepEqual([0, 1, 2].map((p) => tablePage(points, p).status),
    ['1–50 of 120 points', '51–100 of 120 points', '101–120 of 120 points']);
  assert.equal(tablePage(points, 0).hasPrevious, false);
  assert.equal(tablePage(points, 2).hasNext, false);
  const curves = tableCurves([{ ratio: 50, points: [[1, 0], [NaN, 3]] }, { ratio: 0, points: [[0, 9]] },
    { ratio: 100, points: [[2, 4]] }]);
  assert.deepEqual(curves.map((c) => c.ratio), [100, 0]);
});

test('run cards: date, badge, coverage note, figures and columns', () => {
  const stamped = { localStamp: '2024-03-05T07-08-09', recordedAt: 0, name: 'x' };
  assert.equal(runDate(stamped, 'en-US'), new Date(2024, 2, 5, 7, 8, 9).toLocaleString('en-US',
    { dateStyle: 'medium', timeStyle: 'short' }));
  assert.equal(runDate({ localStamp: 'garbage', recordedAt: null, name: 'run-7' }), 'run-7');
  assert.equal(statusBadge({ status: 'cancelled', complete: false }), 'Cancelled');
  assert.equal(statusBadge({ status: null }), 'Legacy');
  assert.equal(statusBadge({ status: 'complete', complete: true }), 'Complete');
  assert.equal(coverageNote({ mode: 'full', curveComplete: false, status: 'legacy' }), 'Coverage unverified');
  assert.equal(coverageNote({ mode: 'full', curveComplete: false, status: 'failed' }), 'Incomplete curves');
  assert.equal(coverageNote({ mode: 'quick', curveComplete: false, status: 'failed' }), null);
  assert.equal(showsFigures({ complete: false, hasData: true }), true);
  assert.equal(showsFigures({ complete: true, hasData: false }), false);
  assert.equal(showsFigures({ complete: true }), true);
  const rows = [{ mode: 'full' }, { mode: null }, { mode: 'full' }];
  assert.deepEqual(columnsFor(rows, 'all').map((c) => [c.title, c.rows.length]),
    [['Full runs', 2], ['Older results', 1]]);
  assert.deepEqual(columnsFor(rows, 'unknown').map((c) => c.title), ['Older results']);
  assert.equal(countLine(1, 1), '1 of 1 run');
  assert.equal(countLine(24, 30), '24 of 30 runs');
  // The plural follows the total, not the number shown.
  for (const [shown, total, line] of [[1, 30, '1 of 30 runs'], [0, 1, '0 of 1 run'],
    [0, 0, '0 of 0 runs']]) {
    assert.equal(countLine(shown, total), line, `${shown} of ${total}`);
  }
});

test('deletions go one after another and failures are collected in order', async () => {
  let active = 0;
  const order = [];
  const remove = async (folder) => {
    active += 1;
    assert.equal(active, 1, 'never two deletions at once');
    await new Promise((resolve) => setTimeout(resolve, 2));
    active -= 1;
    order.push(folder);
    if (folder === 'b') throw 'Permission denied';
  };
  const { deleted, failed } = await deleteInTurn(['a', 'b', 'c'], remove);
  assert.deepEqual(order, ['a', 'b', 'c']);
  assert.deepEqual(deleted, ['a', 'c']);
  assert.deepEqual(failed, [{ folder: 'b', error: 'Permission denied' }]);
});

test('system card rows follow the issues, the brief set and the diagnosis', () => {
  assert.equal(shortTitle('The qorm binary was not found'), 'The qorm binary');
  assert.equal(shortTitle('Huge pages COULD NOT be reserved'), 'Huge pages');
  assert.equal(firstSentence('Looked for /opt/q/build/bin/qorm. Build it first.'),
    'Looked for /opt/q/build/bin/qorm.');
  const report = {
    ok: true,
    groups: [
      { title: 'System', facts: [{ label: 'CPU', value: 'Zen' }, { label: 'Kernel', value: '6.1' }] },
      { title: 'Measurement', facts: [{ label: 'Read counter', value: 'r' }, { label: 'Counter access', value: 'no' }] },
    ],
    issues: [
      { severity: 'error', title: 'The qorm binary was not found', detail: 'Looked for /q. Build it.' },
      { severity: 'info', title: 'Turbo is on', detail: 'Clock varies.' },
      { severity: 'warning', title: 'Hardware performance counters are not accessible', detail: 'Paranoid 4' },
      { severity: 'warning', title: 'No bandwidth counters were discovered', detail: '' },
    ],
    diagnosis: { label: 'Blocked', detail: 'd', command: 'sysctl' },
  };
  const brief = cardGroups(report, 'brief');
  assert.deepEqual(brief.map((g) => [g.title, g.rows.map((r) => r.label)]), [
    ['System', ['CPU']],
    ['Measurement', ['Counter access']],
    ['Checks', ['The qorm binary']],
  ]);
  const advanced = cardGroups(report, 'advanced');
  assert.deepEqual(advanced.at(-1).rows.map((r) => r.label), ['The qorm binary', 'Turbo']);
  assert.equal(advanced[0].rows.length, 2);
  assert.equal(readiness(report), 'action');
  assert.equal(readiness({ ok: false, issues: [] }), 'action');
  assert.equal(readiness({ ok: true, issues: [{ severity: 'warning' }] }), 'warnings');
  assert.equal(readiness({ ok: true, issues: [] }), 'ready');
});
