// The maker's announcements: the request (through the host's HTTP plug-in,
// the browser's fetch outside it), the envelope rules, normalisation, the
// read set in local storage and the once-per-session automatic opening.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { hostFetch, isDesktopHost } from '@/host';
import { serviceAddresses } from '@/shell/serviceAddresses';
import { STORAGE_KEYS, readLocal, writeLocal } from '@/shell/storageKeys';

export interface Announcement {
  id: string;
  title: string;
  content: string;
  images: string[];
  publishedAt: string;
}

export const AUTO_SHOWN_KEY = 'pv_ann_auto_shown';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function imageList(v: unknown): string[] {
  let list = v;
  if (typeof v === 'string') {
    try {
      list = JSON.parse(v);
    } catch {
      return [];
    }
  }
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
}

/** Keeps the items with a non-blank text id, each field in its expected shape. */
export function normaliseAnnouncements(raw: unknown): Announcement[] {
  if (!Array.isArray(raw)) return [];
  const out: Announcement[] = [];
  for (const item of raw) {
    if (!item || typeof item !== 'object') continue;
    const o = item as Record<string, unknown>;
    if (typeof o.id !== 'string' || o.id.trim() === '') continue;
    out.push({ id: o.id, title: text(o.title), content: text(o.content), images: imageList(o.images), publishedAt: text(o.publishedAt) });
  }
  return out;
}

/** The result of the service's envelope: the list (or whatever `data` holds); throws with the failure's message. */
export function readEnvelope(httpStatus: number, bodyText: string): unknown {
  let body: unknown;
  try {
    body = JSON.parse(bodyText);
  } catch {
    if (httpStatus < 200 || httpStatus > 299) throw new Error(`请求失败(${httpStatus})`);
    return undefined;
  }
  if (body && typeof body === 'object' && !Array.isArray(body)) {
    const o = body as Record<string, unknown>;
    const data = o.data && typeof o.data === 'object' ? (o.data as Record<string, unknown>) : {};
    const msg = (...vs: unknown[]) => vs.find((v): v is string => typeof v === 'string' && v !== '');
    if (typeof o.status === 'number' && o.status !== 200) {
      throw new Error(msg(data.error, o.message) ?? `请求失败(${o.status})`);
    }
    if (httpStatus < 200 || httpStatus > 299) {
      throw new Error(msg(o.error, o.message, data.error) ?? `请求失败(${httpStatus})`);
    }
    return 'data' in o ? o.data : body;
  }
  if (httpStatus < 200 || httpStatus > 299) throw new Error(`请求失败(${httpStatus})`);
  return body;
}

/** The address an image entry is shown from, or '' when it is not shown. */
export function resolveImage(entry: string, base: string): string {
  const e = entry.trim();
  if (!e) return '';
  let url = e;
  if (!/^(https?:|data:)/i.test(e)) {
    const b = base.replace(/\/+$/, '');
    url = e.startsWith('/') ? b + e : `${b}/${e}`;
  }
  // Only safe sources: https, http on this machine (tests) and inline images.
  if (/^https:\/\//i.test(url) || /^data:image\//i.test(url) || /^http:\/\/127\.0\.0\.1[:/]/i.test(url)) return url;
  return '';
}

function deviceId(): string {
  const known = readLocal(STORAGE_KEYS.deviceId);
  if (known) return known;
  const made = `desktop_${Date.now()}_${Math.random().toString(36).slice(2, 10)}`;
  return writeLocal(STORAGE_KEYS.deviceId, made) ? made : `desktop_${Date.now()}`;
}

function readSet(): Set<string> {
  try {
    const list = JSON.parse(readLocal(STORAGE_KEYS.announcementRead) ?? '[]');
    return new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string' && x !== '') : []);
  } catch {
    return new Set();
  }
}

export async function announcementBase(): Promise<string> {
  return (await serviceAddresses()).announcementBase.replace(/\/+$/, '');
}

/** Fetches the items; an empty base address means no service and no items. */
export async function fetchAnnouncements(): Promise<Announcement[]> {
  const base = await announcementBase();
  if (!base) return [];
  const init = {
    method: 'GET',
    headers: { 'Content-Type': 'application/json', 'x-client-type': 'desktop', 'x-device-id': deviceId() },
  };
  const url = `${base}/api/announcements`;
  const res = isDesktopHost() ? await hostFetch(url, init) : await fetch(url, { ...init, credentials: 'omit' });
  return normaliseAnnouncements(readEnvelope(res.status, await res.text()));
}

export const useAnnouncementsStore = defineStore('announcements', () => {
  const items = ref<Announcement[]>([]);
  const open = ref(false);
  const loading = ref(false);
  const read = ref(readSet());
  const base = ref('');
  const unread = computed(() => items.value.filter((a) => !read.value.has(a.id)));

  async function refresh(fetcher: () => Promise<Announcement[]> = fetchAnnouncements): Promise<void> {
    loading.value = true;
    try {
      base.value = await announcementBase().catch(() => '');
      items.value = await fetcher();
    } catch (err) {
      console.warn('[announcements] 获取公告失败：', err);
    } finally {
      loading.value = false;
    }
  }

  function openPanel(): void {
    open.value = true;
    const next = new Set(read.value);
    for (const a of items.value) next.add(a.id);
    read.value = next;
    writeLocal(STORAGE_KEYS.announcementRead, JSON.stringify([...next]));
  }

  function closePanel(): void {
    open.value = false;
  }

  function maybeAutoOpen(suppressed: boolean): void {
    if (suppressed || open.value || unread.value.length === 0) return;
    try {
      if (globalThis.sessionStorage.getItem(AUTO_SHOWN_KEY)) return;
      globalThis.sessionStorage.setItem(AUTO_SHOWN_KEY, '1');
    } catch {
      // Without session storage the panel opens all the same.
    }
    openPanel();
  }

  return { items, open, loading, unread, base, refresh, openPanel, closePanel, maybeAutoOpen };
});
