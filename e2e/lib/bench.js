// Helpers the window benchmarks share: the median of a run's samples and
// the value of a page answer (pageRunner in page.js runs the code).

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** The value of an inPage answer; its error thrown. */
export const must = (r) => {
  if (r.error) throw new Error(r.error);
  return r.value;
};
