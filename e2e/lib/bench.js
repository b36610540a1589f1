// Helpers the window benchmarks share: code run in the page, with helpers
// for frame timing, and the median of a run's samples.

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * Returns `inPage(body, ...args)`, which runs `body` (an async function body
 * with `args`) in the page and resolves to { value } or { error }. The body
 * sees `projects` and `invoke` from the automation object, `frames(n)` (waits
 * n animation frames) and `withLongestPause(work)` (runs `work()` and answers
 * { ms, longest, value }: its time and the page's longest pause between
 * frames meanwhile, counted until the frames after it).
 */
export function pageRunner(driver) {
  return (body, ...args) =>
    driver.executeAsyncScript(
      `
      const done = arguments[arguments.length - 1];
      const { projects, invoke } = window.__orvaAutomation;
      const frames = (n = 2) => new Promise((r) => { const step = () => (--n <= 0 ? r() : requestAnimationFrame(step)); requestAnimationFrame(step); });
      const withLongestPause = async (work) => {
        let last = performance.now();
        let longest = 0;
        let running = true;
        const tick = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (running) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        const t = performance.now();
        const value = await work();
        const ms = performance.now() - t;
        running = false;
        await frames();
        return { ms, longest, value };
      };
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1)).then(
        (value) => done({ value }),
        (e) => done({ error: String(e && e.message ? e.message : e) }),
      );
      `,
      ...args,
    );
}

/** The value of an inPage answer; its error thrown. */
export const must = (r) => {
  if (r.error) throw new Error(r.error);
  return r.value;
};
