import { describe, expect, it } from 'vitest';
import { abortableSleep } from './util';

class Stopped extends Error {}

/** How a pause of 5 s ended when the signal aborts at `abortAt`: its outcome and whether it ended early. */
async function pauseOutcome(abortAt: 'before' | 'during' | 'never', onAbort?: () => unknown): Promise<string> {
  const controller = new AbortController();
  if (abortAt === 'before') controller.abort();
  const started = Date.now();
  const pause = abortableSleep(abortAt === 'never' ? 20 : 5_000, controller.signal, onAbort);
  if (abortAt === 'during') setTimeout(() => controller.abort(), 10);
  const outcome = await pause.then(
    () => 'resolved',
    (e: unknown) => (e instanceof Stopped ? 'rejected with the given error' : `rejected with ${String(e)}`),
  );
  return `${outcome}${Date.now() - started < 2_000 ? '' : ' late'}`;
}

describe('abortableSleep', () => {
  it.each<[string, 'before' | 'during' | 'never', boolean, string]>([
    ['ends after its time without an abort', 'never', true, 'resolved'],
    ['rejects at once on an aborted signal', 'before', true, 'rejected with the given error'],
    ['rejects early when the signal aborts', 'during', true, 'rejected with the given error'],
    ['without onAbort resolves at once on an aborted signal', 'before', false, 'resolved'],
    ['without onAbort resolves early when the signal aborts', 'during', false, 'resolved'],
  ])('%s', async (_name, abortAt, withOnAbort, expected) => {
    expect(await pauseOutcome(abortAt, withOnAbort ? () => new Stopped('stopped') : undefined)).toBe(expected);
  });

  it('waits without a signal', async () => {
    const started = Date.now();
    await abortableSleep(30);
    expect(Date.now() - started).toBeGreaterThanOrEqual(25);
  });
});
