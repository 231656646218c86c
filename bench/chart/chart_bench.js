// The chart benchmark's page script: draws a detailed run's worth of curves and one pointer
// inspection frame, each against drawing the same number of bare path elements.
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

// The time of the animation frame in which the chart handles one pointer move: frames
// registered before and after the chart's own bracket it.
async function timeInspection(svg, curve, index) {
  const target = svg.chartCurves[curve];
  const box = svg.getBoundingClientRect();
  const scale = Math.min(box.width / SIZE.width, box.height / SIZE.height);
  const x = box.left + (box.width - SIZE.width * scale) / 2 + target.xs[index] * scale;
  const y = box.top + (box.height - SIZE.height * scale) / 2 + target.ys[index] * scale;
  let start = 0;
  let end = 0;
  await nextFrame();
  await new Promise((resolve) => {
    requestAnimationFrame(() => { start = performance.now(); });
    svg.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, bubbles: true }));
    requestAnimationFrame(() => {
      svg.querySelector('.chart-readout').getBoundingClientRect();
      end = performance.now();
      resolve();
    });
  });
  // Pointer positions are whole pixels, so on a dense curve a neighbour may be nearer.
  const marker = svg.querySelector('.chart-marker');
  const at = [Number(marker.getAttribute('cx')), Number(marker.getAttribute('cy'))];
  if (marker.getAttribute('visibility') !== 'visible'
      || Math.hypot(at[0] - target.xs[index], at[1] - target.ys[index]) > 1.5 / scale) {
    throw new Error(`the inspection missed the point ${curve}/${index}: marker at ${at}`);
  }
  return end - start;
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
    for (let k = 0; k < 5; k += 1) {
      inspection.push(await timeInspection(drawn.svg, (round + k) % curves.length,
        (round * 733 + k * 911) % 3750));
    }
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
