// The sessions store outside the host: records in local storage, at most 100,
// the least recently updated unpinned ones dropped first.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import * as toasts from '@/shell/toasts';
import { BROWSER_FULL_TEXT, BROWSER_TRIMMED_TEXT, setSessionsClock, useSessionsStore } from './sessionsStore';

const KEY = 'sk-' + 'abcdefghijklmnopqrstuvwx';
let now = 1000;

beforeEach(() => {
  setTransport(null);
  localStorage.clear();
  now = 1000;
  setSessionsClock(() => now++);
  setActivePinia(createPinia());
});
afterEach(() => {
  setSessionsClock(null);
  vi.restoreAllMocks();
});

const stored = () => JSON.parse(localStorage.getItem('palvo_sessions') ?? '[]') as Array<{ id: string; pinned?: boolean }>;

async function fill(n: number) {
  const store = useSessionsStore();
  for (let i = 0; i < n; i++) {
    await store.upsert(`s${i}`, 'chat', `会话${i}`, { chatMessages: [] });
  }
  return store;
}

describe('sessions in a plain browser', () => {
  it('keeps at most 100 sessions by dropping the least recently updated unpinned one', async () => {
    const store = await fill(100);
    await store.togglePin('s0');
    await store.upsert('s100', 'chat', '第101个', { chatMessages: [] });
    expect(stored()).toHaveLength(100);
    expect(stored().map((r) => r.id)).not.toContain('s1');
    expect(store.get('s0')).not.toBeNull();
    expect(store.get('s1')).toBeNull();
  });

  it('drops nothing when all 101 are pinned', async () => {
    const records = Array.from({ length: 101 }, (_, i) => ({ id: `p${i}`, kind: 'chat', title: 't', createdAt: i, updatedAt: i, pinned: true, snapshot: { chatMessages: [] } }));
    localStorage.setItem('palvo_sessions', JSON.stringify(records));
    const store = useSessionsStore();
    await store.rename('p0', '改名');
    expect(stored()).toHaveLength(101);
  });

  it('frees room when storage is full, and says so when nothing can be freed', async () => {
    const store = await fill(3);
    await store.togglePin('s2');
    const toast = vi.spyOn(toasts, 'showToast');
    const setItem = localStorage.setItem.bind(localStorage);
    let room = 2;
    const spy = vi.spyOn(localStorage, 'setItem').mockImplementation((k: string, v: string) => {
      if ((JSON.parse(v) as unknown[]).length > room) throw new DOMException('full', 'QuotaExceededError');
      setItem(k, v);
    });
    await store.upsert('s3', 'chat', '新', { chatMessages: [] });
    expect(stored().map((r) => r.id)).toEqual(['s3', 's2']);
    expect(toast).toHaveBeenCalledWith(BROWSER_TRIMMED_TEXT, 'ok');
    room = 0;
    await store.rename('s2', '改名');
    expect(toast).toHaveBeenCalledWith(BROWSER_FULL_TEXT, 'err');
    expect(store.list.map((e) => e.id)).toEqual(['s2']);
    spy.mockRestore();
  });

  it('stores secrets replaced, reorders and resumes from local storage', async () => {
    const store = useSessionsStore();
    await store.upsert('a', 'chat', 'A', { chatMessages: [{ id: 'u', role: 'user', content: KEY }] });
    await store.upsert('b', 'chat', 'B', { chatMessages: [] });
    await store.moveRelative('a', 'b', 'before');
    expect(localStorage.getItem('palvo_sessions')).not.toContain(KEY);
    expect(stored().map((r) => r.id)).toEqual(['a', 'b']);
    setActivePinia(createPinia());
    const again = useSessionsStore();
    await again.ready;
    expect(again.list.map((e) => e.id)).toEqual(['a', 'b']);
    expect((await again.loadSnapshot('a'))!.chatMessages[0]!.content).toBe('[REDACTED]');
  });
});
