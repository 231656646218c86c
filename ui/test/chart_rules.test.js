// The chart's rules: ticks, ranges, colours, dot thinning, drawable points, nearest points and
// the readout size cache.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  chartSize, coordinate, dotBudget, dotIndices, dotStride, drawableCurves, tickLabel, ticks, xRange, yRange,
} from '../src/rules/chart_scale.js';
import { mixLabel, rampColour, ratioColours } from '../src/rules/colour.js';
import { createPointGrid } from '../src/rules/nearest.js';
import { createSizeCache } from '../src/rules/readout_cache.js';
import { emblemTraces } from '../src/rules/emblem.js';

test('ticks are round steps of 1, 2, 2.5, 5 or 10 times a power of ten', () => {
  const cases = [
    [0, 53, [0, 10, 20, 30, 40, 50]],
    [0, 2.3, [0, 0.5, 1, 1.5, 2]],
    [0, 1, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    [0, 12, [0, 2, 4, 6, 8, 10, 12]],
    [0, 14, [0, 2.5, 5, 7.5, 10, 12.5]],
    [98.2, 101.2, [98.5, 99, 99.5, 100, 100.5, 101]],
    [1.1, 1.7, [1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7]],
    [70, 430, [100, 200, 300, 400]],
    // A span of nothing still gives a tick, not a loop.
    [5, 5, [5]],
  ];
  for (const [low, high, expected] of cases) {
    assert.deepEqual(ticks(low, high), expected, `${low}..${high}`);
  }
});

test('tick labels drop decimals from 100 up', () => {
  assert.deepEqual([2.5, 0.2, 100, 1250, 99.5].map(tickLabel), ['2.5', '0.2', '100', '1250', '99.5']);
});

test('the x range covers the bandwidths and the theoretical peak', () => {
  assert.deepEqual(xRange(50, 0), [0, 53]);
  assert.deepEqual(xRange(50, 100), [0, 105]);
  assert.deepEqual(xRange(0.1, 0), [0, 1]);
});

test('equal latencies of 100 give the y range 98.2 to 101.2', () => {
  const [low, high] = yRange(100, 100);
  assert.ok(Math.abs(low - 98.2) < 1e-9, String(low));
  assert.ok(Math.abs(high - 101.2) < 1e-9, String(high));
  // Never below 0.
  assert.equal(yRange(0.5, 200)[0], 0);
});

test('dots are thinned to about 1800 in all, at every stride-th point and the last', () => {
  assert.equal(dotBudget(1), 1800);
  assert.equal(dotStride(3000, dotBudget(1)), 2);
  assert.equal(dotBudget(3), 600);
  assert.equal(dotStride(3000, dotBudget(3)), 5);
  assert.equal(dotBudget(200), 12);
  assert.equal(dotStride(10, 1800), 1);
  const every2 = dotIndices(3000, 2);
  assert.equal(every2.length, 1501);
  assert.equal(every2[1], 2);
  assert.equal(every2[every2.length - 1], 2999);
  assert.deepEqual(dotIndices(7, 5), [0, 5, 6]);
  assert.deepEqual(dotIndices(1, 1), [0]);
  assert.deepEqual(dotIndices(0, 1), []);
});

test('colours of the mixes 100, 75 and 50 use the floor 50', () => {
  const colour = ratioColours([100, 75, 50]);
  assert.equal(colour(50), 'rgb(8, 48, 107)');
  assert.equal(colour(100), 'rgb(74, 152, 201)');
  assert.equal(colour(75), rampColour(0.8));
  // With a mix below 50 the floor is 0; the live chart anchors to 0 and 100.
  assert.equal(ratioColours([0, 100])(0), 'rgb(8, 48, 107)');
  assert.equal(ratioColours([0, 100])(50), rampColour(0.8));
  assert.equal(rampColour(0), 'rgb(247, 251, 255)');
  assert.equal(rampColour(1), 'rgb(8, 48, 107)');
  assert.equal(rampColour(7), 'rgb(8, 48, 107)');
});

test('mix labels', () => {
  assert.deepEqual([100, 120, 0, -5, 75].map(mixLabel),
    ['All reads', 'All reads', 'All writes', 'All writes', '75% reads · 25% writes']);
});

test('only finite points with bandwidth 0 or more and latency above 0 are drawn', () => {
  assert.deepEqual(drawableCurves([]), []);
  assert.deepEqual(drawableCurves([{ ratio: 100, points: [[0, 0], [null, 80], [NaN, 1]] }]), []);
  assert.deepEqual(drawableCurves([
    { ratio: 100, points: [[0, 0], [-1, 80], [5, Infinity]] },
    { ratio: 50, points: [[3, 90]] },
  ]), [{ ratio: 50, points: [[3, 90]] }]);
  assert.deepEqual(drawableCurves([{ ratio: 0, points: [[0, 70], [2, 80]] }]),
    [{ ratio: 0, points: [[0, 70], [2, 80]] }]);
});

test('chart sizes are the slot box rounded, at least the minimum; nothing below 1 pixel', () => {
  assert.deepEqual(chartSize({ width: 800.4, height: 300.6 }, 420, 200), { width: 800, height: 301 });
  assert.deepEqual(chartSize({ width: 300, height: 150 }, 420, 200), { width: 420, height: 200 });
  assert.equal(chartSize({ width: 0.4, height: 300 }, 420, 200), null);
});

test('the nearest point is searched in nine buckets, within reach, the first found on a tie', () => {
  const xs = [10, 50, 100, 100, 500];
  const ys = [10, 10, 100, 100, 500];
  const grid = createPointGrid(xs, ys, 42, 960, 600);
  assert.equal(grid.nearest(12, 12), 0);
  assert.equal(grid.nearest(45, 12), 1);
  assert.equal(grid.nearest(100, 100), 2); // two points at one place: the first
  assert.equal(grid.nearest(300, 300), -1);
  assert.equal(grid.nearest(500, 542), 4); // exactly at reach
  assert.equal(grid.nearest(500, 542.5), -1);
  // Points two buckets away are not searched even when within reach by distance.
  const far = createPointGrid([0], [0], 42, 960, 600);
  assert.equal(far.nearest(84 + 1, 0, 100), -1);
  // A pointer outside the drawing finds nothing and does not fail.
  assert.equal(grid.nearest(-500, -500), -1);
  assert.equal(grid.nearest(5000, 12), -1);
});

test('the nearest point is found in every one of the eight neighbouring buckets', () => {
  // The pointer sits in bucket (2, 2), which spans 84..126 both ways; each point lies in one
  // neighbour, 6 units past the bucket's edge, with a farther decoy in the pointer's own bucket.
  const pointer = [105, 105];
  const decoy = [105, 85]; // 20 units away, in the pointer's own bucket
  const cases = [
    ['right', [132, 105]],
    ['below', [105, 132]],
    ['below right', [128, 128]],
    ['above right', [128, 82]],
    ['below left', [82, 128]],
    ['left', [78, 105]],
    ['above', [105, 78]],
    ['above left', [82, 82]],
  ];
  for (const [where, [x, y]] of cases) {
    const alone = createPointGrid([x], [y], 42, 960, 600);
    assert.equal(alone.nearest(...pointer), 0, `${where}, alone`);
    const withDecoy = createPointGrid([decoy[0], x], [decoy[1], y], 42, 960, 600);
    const nearer = Math.hypot(x - pointer[0], y - pointer[1]) < 20;
    assert.equal(withDecoy.nearest(...pointer), nearer ? 1 : 0, `${where}, beside a decoy`);
  }
  // The drawing's last column and row (22 and 14, narrower than a bucket) from their neighbours.
  const edge = createPointGrid([10, 950], [10, 590], 42, 960, 600);
  assert.equal(edge.nearest(920, 580), 1);
});

test('coordinates are written with one decimal', () => {
  const cases = [[0, '0'], [12.34, '12.3'], [12.35, '12.4'], [7.96, '8'], [960, '960'],
    [0.04, '0'], [0.05, '0.1'], [-1.25, '-1.2']];
  for (const [value, expected] of cases) assert.equal(coordinate(value), expected, String(value));
});

test('the readout size cache measures each pair once and empties when full', () => {
  let measured = 0;
  const cache = createSizeCache(2, (a, b) => { measured += 1; return { width: a.length + b.length }; });
  assert.deepEqual(cache.get('ALL READS', '1.0 GB/s'), { width: 17 });
  cache.get('ALL READS', '1.0 GB/s');
  assert.equal(measured, 1);
  cache.get('ALL WRITES', '1.0 GB/s');
  assert.equal(cache.size, 2);
  cache.get('A', 'B');
  assert.equal(cache.size, 1);
  assert.equal(measured, 3);
});

test('the emblem traces reach the plot top (ratio 0) and its right edge (ratio 100)', () => {
  const traces = emblemTraces();
  assert.deepEqual(traces.map((t) => t.ratio), [100, 80, 60, 40, 20, 0]);
  const coordinates = (path) => path.split(/[ML ]+/).filter(Boolean).map(Number);
  const all = (t) => coordinates(t.path);
  const ysOf = (t) => all(t).filter((_, i) => i % 2 === 1);
  const xsOf = (t) => all(t).filter((_, i) => i % 2 === 0);
  assert.equal(Math.min(...ysOf(traces[5])), 20);
  assert.equal(Math.max(...xsOf(traces[0])), 974);
  assert.equal(traces[5].colour, 'rgb(8, 48, 107)');
});
