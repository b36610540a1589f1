// Waiting in page tests: polls `check` every 20 ms, letting pending promises
// and renders run before each look, and fails naming `what` after `ms`.
import { flushPromises } from '@vue/test-utils';

export async function until(check: () => boolean, what: string, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  await flushPromises();
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 20));
    await flushPromises();
  }
}
