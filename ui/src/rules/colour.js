// The chart's colour ramp: one blue per read/write mix, palest for all reads.

// The nine-class sequential blue scale, palest first.
const RAMP = [
  [247, 251, 255], [222, 235, 247], [198, 219, 239], [158, 202, 225], [107, 174, 214],
  [66, 146, 198], [33, 113, 181], [8, 81, 156], [8, 48, 107],
];

// A ramp position 0..1 as rgb(R, G, B), interpolated between the two neighbouring colours.
export function rampColour(position) {
  const v = Math.min(1, Math.max(0, Number(position) || 0)) * (RAMP.length - 1);
  const low = Math.min(Math.floor(v), RAMP.length - 2);
  const t = v - low;
  const channels = RAMP[low].map((c, i) => Math.round(c + (RAMP[low + 1][i] - c) * t));
  return `rgb(${channels.join(', ')})`;
}

// The floor of the ramp's anchor: 0 when any ratio is below 50, else 50.
export function rampFloor(ratios) {
  return ratios.some((r) => r < 50) ? 0 : 50;
}

// The ramp position of ratio `r` given the floor: all reads at 0.6, the floor at 1.
export function ratioPosition(r, floor) {
  const clamped = Math.min(100, Math.max(floor, r));
  return 0.6 + ((100 - clamped) / (100 - floor)) * 0.4;
}

// A colour function for the given anchor ratios.
export function ratioColours(ratios) {
  const floor = rampFloor(ratios);
  return (r) => rampColour(ratioPosition(r, floor));
}

// "All reads", "All writes" or "75% reads · 25% writes".
export function mixLabel(r) {
  if (r >= 100) return 'All reads';
  if (r <= 0) return 'All writes';
  return `${r}% reads · ${100 - r}% writes`;
}
