// Race tokens: a counter taken when a load starts and compared when it answers, so an answer
// that arrives after the user moved on is dropped.

export function createToken() {
  let value = 0;
  return {
    // A new value for a load that starts now; every earlier value stops being current.
    take() {
      value += 1;
      return value;
    },
    // Makes every value taken so far stale (leaving a screen).
    raise() {
      value += 1;
    },
    isCurrent(taken) {
      return taken === value;
    },
    get value() {
      return value;
    },
  };
}
