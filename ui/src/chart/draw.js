// The bandwidth-latency drawing: axes with round ticks, one curve per read/write mix, thinned
// dots, the theoretical-peak line, and inspection by pointer and keyboard.
import { onCleanup, s } from '../dom.js';
import { ratioColours } from '../rules/colour.js';
import {
  CHART, chartSize, coordinate, dotBudget, dotIndices, dotStride, drawableCurves, ticks, tickLabel, xRange,
  yRange,
} from '../rules/chart_scale.js';
import { formatNumber } from '../rules/format.js';
import { attachInspection } from './inspect.js';

export const CHART_LABEL = 'Bandwidth-latency curves. Left and right: points. Up and down: '
  + 'read/write mixes. Home and End: first and last point.';

// Returns the drawing of `curves` ({ ratio, points: [[GB/s, ns], ...] }) at `size`; a peak of
// 0 draws no peak line; `colourRatios` fixes the colour ramp's anchor.
export function draw(curves, peak = 0, size = { width: CHART.width, height: CHART.height },
  colourRatios = undefined) {
  const { width, height } = size;
  const svg = s('svg', {
    class: 'chart', viewBox: `0 0 ${width} ${height}`,
    preserveAspectRatio: 'xMidYMid meet', tabindex: '0', role: 'img', 'aria-label': CHART_LABEL,
  });
  svg.chartSize = { width, height };
  const kept = drawableCurves(curves);
  if (!kept.length) return svg;

  let maxBandwidth = 0;
  let minLatency = Infinity;
  let maxLatency = -Infinity;
  for (const curve of kept) {
    for (const [bandwidth, latency] of curve.points) {
      if (bandwidth > maxBandwidth) maxBandwidth = bandwidth;
      if (latency < minLatency) minLatency = latency;
      if (latency > maxLatency) maxLatency = latency;
    }
  }
  const [, xMax] = xRange(maxBandwidth, peak);
  const [yLow, yHigh] = yRange(minLatency, maxLatency);
  const { left, right: marginRight, top, bottom: marginBottom } = CHART.margin;
  const plot = { left, right: width - marginRight, top, bottom: height - marginBottom };
  const plotWidth = plot.right - plot.left;
  const plotHeight = plot.bottom - plot.top;
  const toX = (v) => plot.left + (v / xMax) * plotWidth;
  const toY = (v) => plot.bottom - ((v - yLow) / (yHigh - yLow)) * plotHeight;

  const grid = s('g', { class: 'chart-grid' });
  const labels = s('g', { class: 'chart-ticks' });
  for (const value of ticks(0, xMax)) {
    const x = toX(value);
    if (x > plot.right) continue;
    grid.append(s('line', { x1: x, y1: plot.top, x2: x, y2: plot.bottom }));
    labels.append(s('text', { x, y: plot.bottom + 16, 'text-anchor': 'middle' }, tickLabel(value)));
  }
  for (const value of ticks(yLow, yHigh)) {
    const y = toY(value);
    if (y < plot.top - 1 || y > plot.bottom + 1) continue;
    grid.append(s('line', { x1: plot.left, y1: y, x2: plot.right, y2: y }));
    labels.append(s('text', { x: plot.left - 10, y: y + 4, 'text-anchor': 'end' }, tickLabel(value)));
  }
  svg.append(grid, labels,
    s('line', { class: 'chart-axis', x1: plot.left, y1: plot.top, x2: plot.left, y2: plot.bottom }),
    s('line', { class: 'chart-axis', x1: plot.left, y1: plot.bottom, x2: plot.right, y2: plot.bottom }));

  const colour = ratioColours(colourRatios || kept.map((curve) => curve.ratio));
  const ordered = [...kept].sort((a, b) => b.ratio - a.ratio);
  const budget = dotBudget(ordered.length);
  const curvesGroup = s('g', { class: 'chart-curves' });
  const drawn = ordered.map((curve) => {
    const stroke = colour(curve.ratio);
    const xs = new Float64Array(curve.points.length);
    const ys = new Float64Array(curve.points.length);
    let path = '';
    for (let i = 0; i < curve.points.length; i += 1) {
      xs[i] = toX(curve.points[i][0]);
      ys[i] = toY(curve.points[i][1]);
      path += `${i ? ' ' : ''}${coordinate(xs[i])},${coordinate(ys[i])}`;
    }
    const group = s('g', { class: 'chart-curve', 'data-ratio': curve.ratio });
    const line = curve.points.length > 1
      ? s('polyline', { class: 'chart-line', points: path, stroke }) : null;
    const dots = s('g', { class: 'chart-dots', fill: stroke });
    for (const i of dotIndices(curve.points.length, dotStride(curve.points.length, budget))) {
      dots.append(s('circle', {
        class: 'chart-dot', cx: coordinate(xs[i]), cy: coordinate(ys[i]), r: CHART.dotRadius,
      }));
    }
    if (line) group.append(line);
    group.append(dots);
    curvesGroup.append(group);
    return { ratio: curve.ratio, line, dots, group, xs, ys, points: curve.points };
  });
  svg.append(curvesGroup);

  if (peak > 0) {
    const x = toX(peak);
    svg.append(
      s('line', { class: 'chart-peak', x1: x, y1: plot.top, x2: x, y2: plot.bottom }),
      s('text', { class: 'chart-peak-label', x: x - 8, y: plot.top + 12, 'text-anchor': 'end' },
        `theoretical peak ${formatNumber(peak, 1)} GB/s`));
  }
  svg.append(
    s('text', {
      class: 'chart-axis-title', x: (plot.left + plot.right) / 2, y: height - 12,
      'text-anchor': 'middle',
    }, 'Bandwidth (GB/s)'),
    s('text', {
      class: 'chart-axis-title', x: 16, y: (plot.top + plot.bottom) / 2, 'text-anchor': 'middle',
      transform: `rotate(-90 16 ${(plot.top + plot.bottom) / 2})`, 'dominant-baseline': 'hanging',
    }, 'Latency (ns)'));

  svg.chartCurves = drawn;
  attachInspection(svg, drawn, plot);
  return svg;
}

// Replaces the drawing in `slot` unless it already shows these curves at this size. The new
// drawing keeps the old one's keyboard position and its focus.
export function redraw(slot, curves, peak, size, colourRatios = undefined) {
  if (!size) return null;
  const old = slot.querySelector(':scope > svg.chart');
  if (old && old.chartSize.width === size.width && old.chartSize.height === size.height
      && old.chartData === curves && old.chartPeak === peak) {
    return old;
  }
  const drawing = draw(curves, peak, size, colourRatios);
  drawing.chartData = curves;
  drawing.chartPeak = peak;
  if (old) {
    drawing.chartPosition = old.chartPosition;
    const focused = document.activeElement === old;
    old.chartDispose?.();
    old.replaceWith(drawing);
    if (focused) drawing.focus({ preventScroll: true });
  } else {
    slot.append(drawing);
  }
  return drawing;
}

// Keeps the drawing in `slot` sized to it: a resize observer redraws on every size change and
// is disconnected when the slot leaves the page. `update(curves, peak)` draws new data.
export function chartSlot(slot, {
  minWidth = 420, minHeight = 200, curves = [], peak = 0, colourRatios = undefined,
} = {}) {
  let data = { curves, peak };
  // The slot's layout size, not its box on screen: that box includes transforms, such as the
  // rise of an arriving card, and the observer does not report their end.
  const render = () => redraw(slot, data.curves, data.peak,
    chartSize({ width: slot.offsetWidth, height: slot.offsetHeight }, minWidth, minHeight),
    colourRatios);
  const observer = new ResizeObserver(render);
  observer.observe(slot);
  onCleanup(slot, () => observer.disconnect());
  return {
    update(nextCurves, nextPeak = 0) {
      data = { curves: nextCurves, peak: nextPeak };
      render();
    },
    disconnect() {
      observer.disconnect();
      slot.querySelector(':scope > svg.chart')?.chartDispose?.();
    },
  };
}
