// A size cache for the chart's readout plates: measured once per pair of texts, emptied when full.

export function createSizeCache(limit, measure) {
  const sizes = new Map();
  return {
    get(upper, lower) {
      const key = `${upper}\u0000${lower}`;
      let size = sizes.get(key);
      if (size === undefined) {
        if (sizes.size >= limit) sizes.clear();
        size = measure(upper, lower);
        sizes.set(key, size);
      }
      return size;
    },
    get size() {
      return sizes.size;
    },
  };
}
