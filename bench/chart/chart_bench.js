// The chart benchmark's page script: draws a detailed run's worth of curves against drawing the
// same number of bare path elements, and times the chart's own work for one pointer move.
import { draw } from '../../ui/src/chart/draw.js';

const SIZE = { width: 960, height: 420 };

// Eight mixes of 3,750 points each (30,000 points), shaped like measured curves.
function detailedCurves() {
  const curves = [];
  for (const ratio of [100, 90, 80, 70, 60, 50, 25, 0]) {
    const points = [];
    const peak = 40 + ratio * 0.3;
    for (let i = 0; i < 3750; i += 1) {
      const s = i / 3749;
      points.push([peak * s * 0.98, 80 + 20 / Math.max(1 - s ** 2.7, 0.08) ** 0.7]);
    }
    curves.push({ ratio, points });
  }
  return curves;
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function stage() {
  const slot = document.createElement('div');
  slot.className = 'bench-slot';
  slot.style.width = `${SIZE.width}px`;
  slot.style.height = `${SIZE.height}px`;
  document.body.replaceChildren(slot);
  return slot;
}

// Milliseconds to build and lay out the drawing, and to have its first frame.
async function timeChart(curves) {
  const slot = stage();
  await nextFrame();
  const start = performance.now();
  const svg = draw(curves, 60, SIZE);
  slot.append(svg);
  svg.getBoundingClientRect();
  const built = performance.now() - start;
  await nextFrame();
  const framed = performance.now() - start;
  return { built, framed, svg };
}

async function timeBarePaths(count) {
  const slot = stage();
  await nextFrame();
  const start = performance.now();
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', `0 0 ${SIZE.width} ${SIZE.height}`);
  for (let i = 0; i < count; i += 1) {
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    const x = (i * 7) % SIZE.width;
    const y = (i * 13) % SIZE.height;
    path.setAttribute('d', `M${x} ${y}l1 1`);
    svg.appendChild(path);
  }
  slot.append(svg);
  svg.getBoundingClientRect();
  const built = performance.now() - start;
  await nextFrame();
  const framed = performance.now() - start;
  return { built, framed };
}

// Where a drawing point is on screen, as a pointer can be: whole pixels, the way pointer events
// report positions.
function pointerAt(svg, curve, index) {
  const target = svg.chartCurves[curve];
  const box = svg.getBoundingClientRect();
  const scale = Math.min(box.width / SIZE.width, box.height / SIZE.height);
  return {
    x: Math.round(box.left + (box.width - SIZE.width * scale) / 2 + target.xs[index] * scale),
    y: Math.round(box.top + (box.height - SIZE.height * scale) / 2 + target.ys[index] * scale),
  };
}

// The distance from a pointer position (in drawing units) to the nearest drawn point, over
// every point: what the chart's bucket search must find.
function nearestDistance(svg, x, y) {
  let best = Infinity;
  for (const curve of svg.chartCurves) {
    for (let i = 0; i < curve.xs.length; i += 1) {
      best = Math.min(best, Math.hypot(curve.xs[i] - x, curve.ys[i] - y));
    }
  }
  return best;
}

// One pointer move handled in its own animation frame: the marker must land on the point
// nearest to where the pointer is (near the aimed point, but on a dense curve a neighbour, or a
// point of another curve, may be nearer to the whole-pixel position).
async function checkInspection(svg, curve, index) {
  const pointer = pointerAt(svg, curve, index);
  let seen = null;
  svg.addEventListener('pointermove', (event) => { seen = event; }, { once: true });
  await nextFrame();
  svg.dispatchEvent(new PointerEvent('pointermove', {
    clientX: pointer.x, clientY: pointer.y, bubbles: true,
  }));
  await nextFrame();
  const box = svg.getBoundingClientRect();
  const scale = Math.min(box.width / SIZE.width, box.height / SIZE.height);
  const x = (seen.clientX - box.left - (box.width - SIZE.width * scale) / 2) / scale;
  const y = (seen.clientY - box.top - (box.height - SIZE.height * scale) / 2) / scale;
  const marker = svg.querySelector('.chart-marker');
  const at = [Number(marker.getAttribute('cx')), Number(marker.getAttribute('cy'))];
  const nearest = nearestDistance(svg, x, y);
  if (marker.getAttribute('visibility') !== 'visible'
      || Math.abs(Math.hypot(at[0] - x, at[1] - y) - nearest) > 1e-6) {
    throw new Error(`the inspection of ${curve}/${index} with the pointer at ${x},${y} put the `
      + `marker at ${at}, not on the nearest point (${nearest.toFixed(3)} away)`);
  }
}

// The chart's own work for one pointer move: the nearest-point search, the marker and the
// readout placed and laid out. The frame the chart asks for is taken and run at once, many times
// in a row over points of different curves, so that a coarse timer still resolves one.
function timeInspectionWork(svg, pointers, repetitions) {
  const readout = svg.querySelector('.chart-readout');
  const requestFrame = window.requestAnimationFrame;
  let frame = null;
  window.requestAnimationFrame = (callback) => {
    frame = callback;
    return 1;
  };
  try {
    const start = performance.now();
    for (let k = 0; k < repetitions; k += 1) {
      const { x, y } = pointers[k % pointers.length];
      svg.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true }));
      frame(performance.now());
      frame = null;
      readout.getBoundingClientRect();
    }
    return (performance.now() - start) / repetitions;
  } finally {
    window.requestAnimationFrame = requestFrame;
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

window.runChartBench = async (rounds) => {
  const curves = detailedCurves();
  const points = curves.reduce((n, c) => n + c.points.length, 0);
  const chart = { built: [], framed: [] };
  const bare = { built: [], framed: [] };
  const inspection = [];
  for (let round = 0; round < rounds; round += 1) {
    const drawn = await timeChart(curves);
    chart.built.push(drawn.built);
    chart.framed.push(drawn.framed);
    const dots = drawn.svg.querySelectorAll('.chart-dot').length;
    if (drawn.svg.chartCurves.length !== curves.length || dots > 1800 + curves.length) {
      throw new Error(`the chart drew ${drawn.svg.chartCurves.length} curves and ${dots} dots`);
    }
    const pointers = [];
    for (let k = 0; k < 5; k += 1) {
      const curve = (round + k) % curves.length;
      const index = (round * 733 + k * 911) % 3750;
      await checkInspection(drawn.svg, curve, index);
      pointers.push(pointerAt(drawn.svg, curve, index));
    }
    inspection.push(timeInspectionWork(drawn.svg, pointers, 400));
    const plain = await timeBarePaths(points);
    bare.built.push(plain.built);
    bare.framed.push(plain.framed);
  }
  return JSON.stringify({
    points,
    chartBuilt: median(chart.built),
    chartFramed: median(chart.framed),
    bareBuilt: median(bare.built),
    bareFramed: median(bare.framed),
    inspection: median(inspection),
  });
};
