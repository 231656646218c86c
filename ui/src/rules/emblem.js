// The emblem's traces: six made-up curves that show the program's idea, not data.
import { ratioColours } from './colour.js';

export const EMBLEM_RATIOS = [100, 80, 60, 40, 20, 0];

// The plot spans x 46..right and y 20..382 of a 980 x 420 view box. `lastS` is how far along a
// trace runs (0.96 for the drawn emblem).
export function emblemTraces({ right = 974, lastS = 0.96 } = {}) {
  const colour = ratioColours([0, 100]);
  const raw = EMBLEM_RATIOS.map((r) => {
    const peak = 0.55 + (r / 100) * 0.36;
    const height = 1 + 0.0016 * (100 - r);
    const points = [];
    for (let i = 0; i <= 44; i += 1) {
      const s = (i / 44) * lastS;
      const q = Math.max(1 - s ** 2.7, 0.1);
      points.push([peak * s, height / q ** 0.58]);
    }
    return { ratio: r, points };
  });
  const maxX = Math.max(...raw.flatMap((t) => t.points.map((p) => p[0])));
  const maxY = Math.max(...raw.flatMap((t) => t.points.map((p) => p[1])));
  return raw.map((trace) => ({
    ratio: trace.ratio,
    colour: colour(trace.ratio),
    path: trace.points.map(([a, b], i) => {
      const x = 46 + (a / maxX) * (right - 46);
      const y = 382 - ((b - 1) / (maxY - 1)) * 362;
      return `${i ? 'L' : 'M'}${x.toFixed(1)} ${y.toFixed(1)}`;
    }).join(' '),
  }));
}
