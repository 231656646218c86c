// The clean-up registry: clean-up functions kept per element, run when the element leaves the page.
// It walks `children` only, so it works on any tree of objects that have them (tests use plain
// objects).

export function createCleanupRegistry() {
  const cleanups = new WeakMap();

  // Adds `cleanup` to the element's list; returns the element so builders can chain it.
  function register(element, cleanup) {
    const list = cleanups.get(element);
    if (list) list.push(cleanup);
    else cleanups.set(element, [cleanup]);
    return element;
  }

  // Runs the clean-ups of every descendant, depth first, then the element's own, and forgets
  // them. A failing clean-up does not keep the others from running.
  function dispose(element) {
    for (const child of Array.from(element.children || [])) dispose(child);
    const list = cleanups.get(element);
    if (!list) return;
    cleanups.delete(element);
    for (const cleanup of list) {
      try {
        cleanup();
      } catch (error) {
        console.error('A clean-up failed:', error);
      }
    }
  }

  return { register, dispose };
}
