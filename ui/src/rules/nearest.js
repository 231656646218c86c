// The nearest drawn point to the pointer: points filed in square buckets (42 units), one search
// over the pointer's bucket and its eight neighbours.

// `xs`, `ys`: the drawn points' positions in drawing order, inside a drawing of `width` x
// `height`. The buckets are one flat table filed by counting, so filing 30,000 points costs two
// passes over typed arrays.
export function createPointGrid(xs, ys, size, width, height) {
  const columns = Math.max(1, Math.ceil(width / size));
  const rows = Math.max(1, Math.ceil(height / size));
  const clamp = (v, count) => (v < 0 ? 0 : v >= count ? count - 1 : v);
  const cellOf = new Int32Array(xs.length);
  const start = new Int32Array(columns * rows + 1);
  for (let i = 0; i < xs.length; i += 1) {
    const cell = clamp(Math.floor(ys[i] / size), rows) * columns
      + clamp(Math.floor(xs[i] / size), columns);
    cellOf[i] = cell;
    start[cell + 1] += 1;
  }
  for (let c = 0; c < columns * rows; c += 1) start[c + 1] += start[c];
  const filled = start.slice(0, columns * rows);
  const items = new Int32Array(xs.length);
  for (let i = 0; i < xs.length; i += 1) items[filled[cellOf[i]]++] = i;

  // The index of the nearest point within `reach` of (x, y), or -1. Ties: the first found.
  function nearest(x, y, reach = size) {
    const cx = Math.floor(x / size);
    const cy = Math.floor(y / size);
    let best = -1;
    let bestDistance = Infinity;
    for (let dx = -1; dx <= 1; dx += 1) {
      const column = cx + dx;
      if (column < 0 || column >= columns) continue;
      for (let dy = -1; dy <= 1; dy += 1) {
        const row = cy + dy;
        if (row < 0 || row >= rows) continue;
        const cell = row * columns + column;
        for (let k = start[cell]; k < start[cell + 1]; k += 1) {
          const i = items[k];
          const ex = xs[i] - x;
          const ey = ys[i] - y;
          const distance = ex * ex + ey * ey;
          if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
          }
        }
      }
    }
    return bestDistance <= reach * reach ? best : -1;
  }

  return { nearest };
}
