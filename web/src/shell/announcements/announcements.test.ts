import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '@/shell/storageKeys';
import { AUTO_SHOWN_KEY, normaliseAnnouncements, readEnvelope, resolveImage, useAnnouncementsStore } from './announcements';

describe('announcement envelope and items', () => {
  it('reads the envelope by its rules', () => {
    const ok: Array<[number, string, unknown]> = [
      [200, '{"status":200,"data":[{"id":"a"}]}', [{ id: 'a' }]],
      [200, '[{"id":"b"}]', [{ id: 'b' }]],
      [200, '{"notice":"no list"}', { notice: 'no list' }],
      [200, 'not json', undefined],
    ];
    for (const [status, body, result] of ok) expect(readEnvelope(status, body), body).toEqual(result);
    const bad: Array<[number, string, string]> = [
      [200, '{"status":500}', '请求失败(500)'],
      [200, '{"status":403,"data":{"error":"设备被禁用"}}', '设备被禁用'],
      [502, '{"message":"维护中"}', '维护中'],
      [404, '<html>', '请求失败(404)'],
    ];
    for (const [status, body, message] of bad) expect(() => readEnvelope(status, body), body).toThrow(message);
    // An object without a list gives no items.
    expect(normaliseAnnouncements({ notice: 'no list' })).toEqual([]);
  });

  it('keeps items with an id and shapes their fields', () => {
    const items = normaliseAnnouncements([
      { id: '1', title: 'T', content: 'C', images: ['a.png', ' ', 3], publishedAt: '2026-01-01' },
      { id: '2', title: 7, images: '["x.png"]' },
      { id: '  ' },
      { title: 'no id' },
      'junk',
    ]);
    expect(items).toEqual([
      { id: '1', title: 'T', content: 'C', images: ['a.png'], publishedAt: '2026-01-01' },
      { id: '2', title: '', content: '', images: ['x.png'], publishedAt: '' },
    ]);
  });

  it('shows images only from safe addresses', () => {
    const base = 'https://svc.example/';
    const cases: Array<[string, string]> = [
      ['/img/a.png', 'https://svc.example/img/a.png'],
      ['img/a.png', 'https://svc.example/img/a.png'],
      ['HTTPS://cdn.example/b.png', 'HTTPS://cdn.example/b.png'],
      ['http://cdn.example/b.png', ''],
      ['http://127.0.0.1:8080/c.png', 'http://127.0.0.1:8080/c.png'],
      ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
      ['data:text/html,<script>', ''],
      ['javascript:alert(1)', 'https://svc.example/javascript:alert(1)'],
      ['   ', ''],
    ];
    for (const [entry, want] of cases) expect(resolveImage(entry, base), entry).toBe(want);
    expect(resolveImage('/a.png', 'http://evil.example')).toBe('');
  });
});

describe('announcements store', () => {
  beforeEach(() => {
    localStorage.clear();
    sessionStorage.clear();
    setActivePinia(createPinia());
  });

  it('opens by itself once, only after the cover, and marks items read', async () => {
    localStorage.setItem(STORAGE_KEYS.announcementRead, '["old", 5, ""]');
    const store = useAnnouncementsStore();
    await store.refresh(async () => normaliseAnnouncements([{ id: 'old' }, { id: 'new', title: '新功能' }]));
    expect(store.unread.map((a) => a.id)).toEqual(['new']);
    store.maybeAutoOpen(true);
    expect(store.open).toBe(false);
    store.maybeAutoOpen(false);
    expect(store.open).toBe(true);
    expect(store.unread).toEqual([]);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.announcementRead)!)).toEqual(['old', 'new']);
    expect(sessionStorage.getItem(AUTO_SHOWN_KEY)).toBe('1');
    store.closePanel();
    await store.refresh(async () => normaliseAnnouncements([{ id: 'newer' }]));
    store.maybeAutoOpen(false);
    expect(store.open).toBe(false);
  });

  it('keeps the items when a refresh fails', async () => {
    const store = useAnnouncementsStore();
    await store.refresh(async () => normaliseAnnouncements([{ id: 'a' }]));
    await store.refresh(async () => {
      throw new Error('请求失败(500)');
    });
    expect(store.items.map((a) => a.id)).toEqual(['a']);
    expect(store.loading).toBe(false);
  });
});
