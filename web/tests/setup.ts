// Page tests run beside builds and window tests on loaded machines: a wait
// for the host's files or a view's next update gets 5 s unless a test sets
// its own limit (the library's default of 1 s ran out on loaded CI runs).
import { vi } from 'vitest';

const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 5000, ...options })) as typeof vi.waitFor;
