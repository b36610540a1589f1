// For benches of work that yields: runs `work` while a zero-delay timer
// measures the longest time the thread was held, up to the end of the work.
export async function longestHold(work: () => Promise<unknown>): Promise<number> {
  let last = performance.now();
  let longest = 0;
  let running = true;
  const tick = (): void => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  await work();
  longest = Math.max(longest, performance.now() - last);
  running = false;
  return longest;
}
