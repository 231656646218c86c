// Inspecting single points of a drawing: the nearest point to the pointer (one search per
// animation frame over nine buckets) and the keyboard position, with a marker and a readout.
import { onCleanup, s } from '../dom.js';
import { mixLabel } from '../rules/colour.js';
import { CHART } from '../rules/chart_scale.js';
import { formatNumber } from '../rules/format.js';
import { createPointGrid } from '../rules/nearest.js';
import { createSizeCache } from '../rules/readout_cache.js';

// Plate sizes by pair of texts, shared by every drawing: measured once each.
let measureText = null;
const plateSizes = createSizeCache(CHART.readoutCacheSize, (upper, lower) => measureText(upper, lower));

const valuesText = ([bandwidth, latency]) =>
  `${formatNumber(bandwidth, 1)} GB/s · ${formatNumber(latency, 0)} ns`;

export function attachInspection(svg, drawn, plot) {
  const marker = s('circle', { class: 'chart-marker', r: CHART.markerRadius, visibility: 'hidden' });
  const plate = s('rect', { class: 'chart-readout-plate', rx: CHART.plateRadius });
  const upper = s('text', { class: 'chart-readout-mix', 'text-anchor': 'middle' });
  const lower = s('text', { class: 'chart-readout-values', 'text-anchor': 'middle' });
  const readout = s('g', { class: 'chart-readout', visibility: 'hidden' }, plate, upper, lower);
  svg.append(marker, readout);

  // Every drawn point in one grid; flat index → curve and point.
  const total = drawn.reduce((n, curve) => n + curve.xs.length, 0);
  const xs = new Float64Array(total);
  const ys = new Float64Array(total);
  const curveOf = new Uint16Array(total);
  const pointOf = new Uint32Array(total);
  let at = 0;
  drawn.forEach((curve, c) => {
    for (let i = 0; i < curve.xs.length; i += 1, at += 1) {
      xs[at] = curve.xs[i];
      ys[at] = curve.ys[i];
      curveOf[at] = c;
      pointOf[at] = i;
    }
  });
  const grid = createPointGrid(xs, ys, CHART.reach, svg.chartSize.width, svg.chartSize.height);

  let focusedCurve = -1;
  let pending = 0;
  let pointer = null;

  function clearFocus() {
    if (focusedCurve >= 0) drawn[focusedCurve].group.classList.remove('is-focused');
    focusedCurve = -1;
    svg.classList.remove('is-hovering');
    marker.setAttribute('visibility', 'hidden');
    readout.setAttribute('visibility', 'hidden');
  }

  function focusPoint(c, i) {
    if (c !== focusedCurve) {
      if (focusedCurve >= 0) drawn[focusedCurve].group.classList.remove('is-focused');
      focusedCurve = c;
      svg.classList.add('is-hovering');
      drawn[c].group.classList.add('is-focused');
      upper.textContent = mixLabel(drawn[c].ratio).toUpperCase();
    }
    place(c, i);
  }

  function place(c, i) {
    const x = drawn[c].xs[i];
    const y = drawn[c].ys[i];
    marker.setAttribute('cx', x);
    marker.setAttribute('cy', y);
    marker.setAttribute('visibility', 'visible');
    lower.textContent = valuesText(drawn[c].points[i]);
    measureText = measureWith(upper, lower);
    const size = plateSizes.get(upper.textContent, lower.textContent);
    let left = x + CHART.readoutOffset;
    if (left + size.width > plot.right - CHART.readoutMargin) left = x - CHART.readoutOffset - size.width;
    left = Math.min(Math.max(left, plot.left + CHART.readoutMargin),
      plot.right - CHART.readoutMargin - size.width);
    let topEdge = y - size.height / 2;
    topEdge = Math.min(Math.max(topEdge, plot.top + CHART.readoutMargin),
      plot.bottom - CHART.readoutMargin - size.height);
    // Texts are laid out around the plate's own origin; the group moves as one.
    plate.setAttribute('width', size.width);
    plate.setAttribute('height', size.height);
    upper.setAttribute('x', size.width / 2);
    upper.setAttribute('y', size.upperBaseline);
    lower.setAttribute('x', size.width / 2);
    lower.setAttribute('y', size.lowerBaseline);
    readout.setAttribute('transform', `translate(${left.toFixed(2)} ${topEdge.toFixed(2)})`);
    readout.setAttribute('visibility', 'visible');
  }

  function frame() {
    pending = 0;
    if (!svg.isConnected || !pointer) return;
    const box = svg.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) return;
    const { width, height } = svg.chartSize;
    const scale = Math.min(box.width / width, box.height / height);
    const x = (pointer.x - box.left - (box.width - width * scale) / 2) / scale;
    const y = (pointer.y - box.top - (box.height - height * scale) / 2) / scale;
    if (x < plot.left || x > plot.right || y < plot.top || y > plot.bottom) {
      clearFocus();
      return;
    }
    const found = grid.nearest(x, y, CHART.reach);
    if (found < 0) {
      clearFocus();
      return;
    }
    if (curveOf[found] !== focusedCurve) focusPoint(curveOf[found], pointOf[found]);
    else place(focusedCurve, pointOf[found]);
  }

  function cancelFrame() {
    if (pending) cancelAnimationFrame(pending);
    pending = 0;
  }

  svg.addEventListener('pointermove', (event) => {
    pointer = { x: event.clientX, y: event.clientY };
    if (!pending) pending = requestAnimationFrame(frame);
  });
  svg.addEventListener('pointerleave', () => {
    cancelFrame();
    pointer = null;
    if (document.activeElement === svg) focusKeyboard();
    else clearFocus();
  });
  svg.addEventListener('focus', () => focusKeyboard());
  svg.addEventListener('blur', () => clearFocus());

  // The keyboard position, kept on the drawing so a redraw keeps it.
  function focusKeyboard() {
    const position = svg.chartPosition || { curve: 0, point: 0 };
    const c = Math.min(Math.max(position.curve, 0), drawn.length - 1);
    const i = Math.min(Math.max(position.point, 0), drawn[c].xs.length - 1);
    svg.chartPosition = { curve: c, point: i };
    focusPoint(c, i);
    const point = drawn[c].points[i];
    svg.dispatchEvent(new CustomEvent('chart:inspect', {
      bubbles: true,
      detail: `${mixLabel(drawn[c].ratio)} · point ${i + 1} of ${drawn[c].xs.length} · `
        + valuesText(point),
    }));
  }

  svg.addEventListener('keydown', (event) => {
    const position = svg.chartPosition || { curve: 0, point: 0 };
    let { curve, point } = position;
    const last = (c) => drawn[c].xs.length - 1;
    switch (event.key) {
      case 'ArrowUp': curve = Math.max(0, curve - 1); break;
      case 'ArrowDown': curve = Math.min(drawn.length - 1, curve + 1); break;
      case 'ArrowLeft': point = Math.max(0, point - 1); break;
      case 'ArrowRight': point = Math.min(last(curve), point + 1); break;
      case 'Home': point = 0; break;
      case 'End': point = last(curve); break;
      default: return;
    }
    event.preventDefault();
    event.stopPropagation();
    cancelFrame();
    svg.chartPosition = { curve, point: Math.min(point, last(curve)) };
    focusKeyboard();
  });

  svg.chartDispose = cancelFrame;
  onCleanup(svg, cancelFrame);
}

// Measures a pair of texts as the plate needs them: the union of their boxes, widened.
function measureWith(upper, lower) {
  return () => {
    upper.setAttribute('x', 0);
    upper.setAttribute('y', 0);
    lower.setAttribute('x', 0);
    lower.setAttribute('y', 0);
    const a = upper.getBBox();
    const b = lower.getBBox();
    const gap = 3;
    const width = Math.max(a.width, b.width) + 2 * CHART.plateAcross;
    const height = a.height + gap + b.height + 2 * CHART.plateUpDown;
    // Baselines relative to the plate's top: each text's box top sits at -box.y from it.
    const upperBaseline = CHART.plateUpDown - a.y;
    const lowerBaseline = CHART.plateUpDown + a.height + gap - b.y;
    return { width, height, upperBaseline, lowerBaseline };
  };
}
