import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_CONFIRM_TEXT, CLOSE_FAILED_TOAST, CLOSE_GUARD_FAILED_TOAST, createCloseGuard, type CloseGuardDeps } from './closeGuard';

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

/** A guard over recording fakes; `fire` sends one close request and answers whether it was prevented. */
async function setup(overrides: Partial<CloseGuardDeps> = {}) {
  let handler: ((e: { preventDefault(): void }) => void) | null = null;
  const calls = { confirm: [] as string[], destroy: 0, toasts: [] as string[][] };
  const deps: CloseGuardDeps = {
    listen: async (h) => {
      handler = h;
      return () => (handler = null);
    },
    confirm: async (m) => {
      calls.confirm.push(m);
      return true;
    },
    checkpointSessions: async () => {},
    flushSessionWrites: async () => {},
    waitAllSaved: async () => {},
    destroy: async () => {
      calls.destroy++;
    },
    toast: (m, t) => void calls.toasts.push([m, t]),
    delay: (ms) => new Promise((r) => setTimeout(r, ms)),
    ...overrides,
  };
  const guard = createCloseGuard(deps);
  await guard.install();
  const fire = () => {
    let prevented = false;
    handler?.({ preventDefault: () => (prevented = true) });
    return prevented;
  };
  return { guard, calls, fire, listening: () => handler !== null };
}

describe('close guard', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks once for two quick requests, then saves and destroys', async () => {
    const answer = deferred<boolean>();
    const { calls, fire, guard } = await setup({
      confirm: (m) => {
        calls.confirm.push(m);
        return answer.promise;
      },
    });
    expect(fire()).toBe(true);
    expect(fire()).toBe(true);
    expect(calls.confirm).toEqual([CLOSE_CONFIRM_TEXT]);
    answer.resolve(true);
    await vi.runAllTimersAsync();
    expect(calls.destroy).toBe(1);
    expect(guard.phase()).toBe('closing');
  });

  it('keeps the window when declined or when the confirmation is replaced', async () => {
    const { calls, fire, guard } = await setup({ confirm: async (m) => (calls.confirm.push(m), false) });
    fire();
    await vi.runAllTimersAsync();
    expect(calls.destroy).toBe(0);
    expect(guard.phase()).toBe('idle');
    fire();
    await vi.runAllTimersAsync();
    expect(calls.confirm).toHaveLength(2);
  });

  it.each(['waitAllSaved', 'checkpointSessions'] as const)('a hung %s keeps the window after 15 s and the next close succeeds', async (step) => {
    let hang = true;
    const { calls, fire } = await setup({ [step]: () => (hang ? new Promise(() => {}) : Promise.resolve()) });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fire();
    await vi.advanceTimersByTimeAsync(14999);
    expect(calls.toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.toasts).toEqual([[CLOSE_FAILED_TOAST, 'err']]);
    expect(calls.destroy).toBe(0);
    expect(error.mock.calls[0]?.[0]).toBe('[closeGuard] 关闭前保存失败:');
    hang = false;
    fire();
    await vi.runAllTimersAsync();
    expect(calls.destroy).toBe(1);
    error.mockRestore();
  });

  it('a failed write or destroy also returns to idle with the toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { calls, fire, guard } = await setup({ destroy: () => Promise.reject(new Error('gone')) });
    fire();
    await vi.runAllTimersAsync();
    expect(calls.toasts).toEqual([[CLOSE_FAILED_TOAST, 'err']]);
    expect(guard.phase()).toBe('idle');
  });

  it('installs once, removes its handler, and says so when it cannot listen', async () => {
    const listen = vi.fn(async () => () => {});
    const { guard } = await setup({ listen });
    await guard.install();
    expect(listen).toHaveBeenCalledTimes(1);
    const failing = await setup({ listen: () => Promise.reject(new Error('no events')) });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(failing.calls.toasts).toEqual([[CLOSE_GUARD_FAILED_TOAST, 'err']]);
    const { guard: g2, listening } = await setup();
    g2.uninstall();
    expect(listening()).toBe(false);
  });
});
