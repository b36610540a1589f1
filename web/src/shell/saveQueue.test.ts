import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSaveQueue, type SaveQueue } from './saveQueue';

/** A task that settles when the test says so. */
function deferred<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settled = <T>(p: Promise<T>) =>
  p.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );

describe('saveQueue', () => {
  let q: SaveQueue;
  beforeEach(() => {
    q = createSaveQueue();
  });

  it('runs one key strictly in order and keys independently', async () => {
    const log: string[] = [];
    const first = deferred();
    const a1 = q.enqueueSave('proj:a', async () => {
      log.push('a1 start');
      await first.promise;
      log.push('a1 end');
    });
    const a2 = q.enqueueSave('proj:a', async () => {
      log.push('a2');
      return 2;
    });
    const b1 = q.enqueueSave('proj:b', async () => {
      log.push('b1');
    });
    await b1;
    expect(log).toEqual(['a1 start', 'b1']);
    first.resolve();
    expect(await a2).toBe(2);
    await a1;
    expect(log).toEqual(['a1 start', 'b1', 'a1 end', 'a2']);
  });

  it('runs the next task after a failure; the failing caller sees it and a later success clears it', async () => {
    const first = q.enqueueSave('proj:1', () => Promise.reject(new Error('disk full')));
    const second = q.enqueueSave('proj:1', async () => 'ok');
    await expect(first).rejects.toThrow('disk full');
    await expect(second).resolves.toBe('ok');
    await expect(q.waitSaved('proj:1')).resolves.toBeUndefined();
  });

  it('runs an in-order task between the saves around it; its outcome reaches only its caller', async () => {
    const log: string[] = [];
    const slow = deferred();
    const save = q.enqueueSave('proj:1', async () => {
      await slow.promise;
      log.push('save');
      throw new Error('disk full');
    });
    const inOrder = q.enqueueInOrder('proj:1', async () => void log.push('mirror'));
    const failing = q.enqueueInOrder('proj:1', () => Promise.reject(new Error('mirror failed')));
    expect(q.isBusy('proj:1')).toBe(true);
    slow.resolve();
    await expect(save).rejects.toThrow('disk full');
    await inOrder;
    await expect(failing).rejects.toThrow('mirror failed');
    expect(log).toEqual(['save', 'mirror']);
    // The save's failure survives the in-order success and is not replaced by its failure.
    await expect(q.waitSaved('proj:1')).rejects.toThrow('disk full');
  });

  it('reports a remembered failure once: the next flush rejects, the one after resolves', async () => {
    await settled(q.enqueueSave('session:s', () => Promise.reject(new Error('写入失败'))));
    await expect(q.waitAllSaved()).rejects.toThrow('写入失败');
    await expect(q.waitAllSaved()).resolves.toBeUndefined();
  });

  it('flushes in first-queued order and reports the first failure found', async () => {
    const slow = deferred();
    void settled(q.enqueueSave('proj:x', () => slow.promise));
    void settled(q.enqueueSave('proj:y', () => Promise.reject(new Error('y failed'))));
    const flush = settled(q.waitAllSaved());
    slow.reject(new Error('x failed'));
    const r = await flush;
    expect(r.ok).toBe(false);
    expect((r as { error: Error }).error.message).toBe('x failed');
  });

  it('waits for work queued while it waited', async () => {
    const log: string[] = [];
    const first = deferred();
    void q.enqueueSave('work:/w', async () => {
      await first.promise;
      log.push('first');
      void q.enqueueSave('work:/w', async () => {
        log.push('second');
      });
    });
    const wait = q.waitSaved('work:/w');
    first.resolve();
    await wait;
    expect(log).toEqual(['first', 'second']);
    expect(q.isBusy('work:/w')).toBe(false);
  });

  describe('time limits (fake clock)', () => {
    beforeEach(() => {
      vi.useFakeTimers();
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it('waitSaved rejects after 8 s with the key in the text while the save completes', async () => {
      let written = false;
      const save = q.enqueueSave('proj:42', async () => {
        await new Promise((r) => setTimeout(r, 20000));
        written = true;
      });
      const wait = settled(q.waitSaved('proj:42'));
      await vi.advanceTimersByTimeAsync(7999);
      expect(q.isBusy('proj:42')).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      const r = await wait;
      expect(r.ok).toBe(false);
      expect((r as { error: Error }).error.message).toBe('落盘等待超时（proj:42）');
      expect(written).toBe(false);
      await vi.advanceTimersByTimeAsync(12000);
      await save;
      expect(written).toBe(true);
      await expect(q.waitSaved('proj:42')).resolves.toBeUndefined();
    });

    it('waitAllSaved rejects after 15 s with the batch text; the outcome is kept for the next flush', async () => {
      void settled(
        q.enqueueSave('sessions-index', async () => {
          await new Promise((r) => setTimeout(r, 30000));
          throw new Error('late failure');
        }),
      );
      const flush = settled(q.waitAllSaved());
      await vi.advanceTimersByTimeAsync(15000);
      const r = await flush;
      expect((r as { error: Error }).error.message).toBe('批量落盘等待超时');
      await vi.advanceTimersByTimeAsync(15000);
      await expect(q.waitAllSaved()).rejects.toThrow('late failure');
      await expect(q.waitAllSaved()).resolves.toBeUndefined();
    });
  });
});
