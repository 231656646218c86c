// The chart's geometry rules: drawable points, ranges, round ticks and dot thinning.

export const CHART = Object.freeze({
  width: 960,
  height: 190,
  margin: Object.freeze({ left: 74, right: 26, top: 20, bottom: 56 }),
  tickCount: 6,
  dotRadius: 2.5,
  reach: 42,
  markerRadius: 4.5,
  plateAcross: 13,
  plateUpDown: 8,
  plateRadius: 5,
  readoutOffset: 18,
  readoutMargin: 4,
  readoutCacheSize: 512,
});

const STEPS = [1, 2, 2.5, 5, 10];

// Keeps points whose values are finite, with bandwidth 0 or more and latency above 0; drops
// curves left without points.
export function drawableCurves(curves) {
  const kept = [];
  for (const curve of curves || []) {
    const given = curve.points || [];
    let points = given;
    for (let i = 0; i < given.length; i += 1) {
      const point = given[i];
      if (!drawable(point[0], point[1])) {
        // Copy only when a point has to go (the usual curve keeps its own list).
        points = given.filter((p) => drawable(p[0], p[1]));
        break;
      }
    }
    if (points.length) kept.push({ ratio: curve.ratio, points });
  }
  return kept;
}

function drawable(bandwidth, latency) {
  return Number.isFinite(bandwidth) && Number.isFinite(latency) && bandwidth >= 0 && latency > 0;
}

// A drawing coordinate with one decimal. Written by hand: toFixed is slow in the web view's
// script engine, and a chart writes tens of thousands of them.
export function coordinate(value) {
  const tenths = Math.round(value * 10);
  if (tenths < 0) return String(tenths / 10);
  const whole = (tenths - (tenths % 10)) / 10;
  return tenths % 10 ? `${whole}.${tenths % 10}` : String(whole);
}

// The x range: 0 to the largest of 1.06 x the largest bandwidth, 1.05 x the peak, and 1.
export function xRange(maxBandwidth, peak) {
  return [0, Math.max(1.06 * maxBandwidth, 1.05 * (peak > 0 ? peak : 0), 1)];
}

// The y range around the latencies, with room below and above.
export function yRange(minLatency, maxLatency) {
  const span = Math.max(maxLatency - minLatency, 0.1 * maxLatency, 1);
  return [Math.max(0, minLatency - 0.18 * span), maxLatency + 0.12 * span];
}

const round6 = (v) => Math.round(v * 1e6) / 1e6 + 0;  // + 0 turns -0 into 0

// Round tick values over (low, high): steps of 1, 2, 2.5, 5 or 10 times a power of ten, about
// six of them.
export function ticks(low, high, count = CHART.tickCount) {
  const span = Math.max(high - low, 1e-9);
  const base = 10 ** Math.floor(Math.log10(span / count));
  const step = (STEPS.find((m) => m * base >= span / count) ?? 10) * base;
  const first = Math.ceil(low / step - 1e-9);
  const values = [];
  for (let i = first; i * step <= high + 0.001 * step; i += 1) values.push(round6(i * step));
  return values;
}

// A tick's text: no decimals from 100 up, else the value as it stands.
export function tickLabel(value) {
  return Math.abs(value) >= 100 ? value.toFixed(0) : String(value);
}

// Dots per curve: 1800 in all, at least 12 per curve.
export function dotBudget(curveCount) {
  return Math.max(12, Math.floor(1800 / Math.max(1, curveCount)));
}

export function dotStride(pointCount, budget) {
  return Math.max(1, Math.ceil(pointCount / budget));
}

// The indices that get a dot: every stride-th point and the last.
export function dotIndices(pointCount, stride) {
  const indices = [];
  for (let i = 0; i < pointCount; i += stride) indices.push(i);
  if (pointCount && indices[indices.length - 1] !== pointCount - 1) indices.push(pointCount - 1);
  return indices;
}

// The slot's drawing size: its box rounded, at least the minimum; null below 1 pixel.
export function chartSize(box, minWidth, minHeight) {
  const width = Math.round(box.width);
  const height = Math.round(box.height);
  if (width < 1 || height < 1) return null;
  return { width: Math.max(width, minWidth), height: Math.max(height, minHeight) };
}
