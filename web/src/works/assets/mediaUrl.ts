// Addresses of a work's media for the views: the full address with a
// version mark that changes when the medium is replaced, and small WebP
// thumbnails made in the page (in a worker where one runs). `bumpMediaVersion` tells every shown address
// of a key that its medium changed.
import { type Ref, reactive, ref, toValue, watch, type MaybeRefOrGetter, onScopeDispose, getCurrentScope } from 'vue';
import { blobUrl, dropBlobUrl } from '../media/mediaStorage';
import { useProjectsStore } from '../projectsStore';

const globalVersion = ref(0);
const keyVersions = reactive(new Map<string, number>());

/** The global version plus the key's version. */
export function mediaVersion(key: string): number {
  return globalVersion.value + (keyVersions.get(key) ?? 0);
}

/** Adds the version mark to an address that is not an object URL. */
export function withVersion(url: string, version: number): string {
  if (!url || version <= 0 || url.startsWith('blob:')) return url;
  return `${url}${url.includes('?') ? '&' : '?'}_v=${version}`;
}

/** The full address of a key in a work ("" when it has none). */
export async function mediaUrlOf(pid: string, key: string): Promise<string> {
  if (!key) return '';
  const url = (await blobUrl(pid, key).catch(() => null)) ?? '';
  return withVersion(url, mediaVersion(key));
}

// Thumbnails by "pid\0key\0width"; requests in flight share one promise.
const thumbs = new Map<string, string>();
const inflight = new Map<string, Promise<string>>();
const tokens = new Map<string, object>();
const thumbKey = (pid: string, key: string, width: number): string => `${pid}\u0000${key}\u0000${width}`;

function dropThumbs(key: string): void {
  for (const [k, url] of [...thumbs]) {
    if (k.split('\u0000')[1] === key) {
      if (url.startsWith('blob:')) URL.revokeObjectURL(url);
      thumbs.delete(k);
    }
  }
  for (const k of [...inflight.keys()]) {
    if (k.split('\u0000')[1] === key) {
      inflight.delete(k);
      tokens.delete(k);
    }
  }
}

/** Forgets a key's cached address and thumbnails and raises its version; without a key raises the global one. */
export function bumpMediaVersion(key?: string): void {
  if (!key) {
    globalVersion.value++;
    return;
  }
  dropBlobUrl(key);
  dropThumbs(key);
  keyVersions.set(key, (keyVersions.get(key) ?? 0) + 1);
}

type ThumbMaker = (url: string, width: number) => Promise<Blob>;

/** Decodes an image resized to `width` and encodes it as WebP (quality 0.82), on the page's thread. */
async function thumbnailInPage(blob: Blob, width: number): Promise<Blob> {
  const bitmap = await createImageBitmap(blob, { resizeWidth: width, resizeQuality: 'medium' });
  try {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    ctx.drawImage(bitmap, 0, 0);
    const out = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/webp', 0.82));
    if (!out) throw new Error('encoding failed');
    return out;
  } finally {
    bitmap.close();
  }
}

// The thumbnail worker, started on first use; null once it is known not to
// run here (no workers or no offscreen canvas, or it failed to start).
let worker: Worker | null | undefined;
let nextJob = 0;
const jobs = new Map<number, { resolve: (b: Blob) => void; reject: (e: Error) => void }>();
const WORKER_GONE = new Error('thumbnail worker unavailable');

function thumbWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  try {
    const w = new Worker(new URL('./thumbWorker.ts', import.meta.url), { type: 'module' });
    w.onmessage = (e: MessageEvent<{ id: number; blob?: Blob; error?: string }>) => {
      const job = jobs.get(e.data.id);
      if (!job) return;
      jobs.delete(e.data.id);
      if (e.data.blob) job.resolve(e.data.blob);
      else job.reject(new Error(e.data.error || 'thumbnail failed'));
    };
    // A worker that cannot run hands its jobs, and every later one, back to the page.
    w.onerror = () => {
      worker = null;
      w.terminate();
      for (const job of jobs.values()) job.reject(WORKER_GONE);
      jobs.clear();
    };
    worker = w;
  } catch {
    worker = null;
  }
  return worker;
}

function thumbnailInWorker(w: Worker, blob: Blob, width: number): Promise<Blob> {
  return new Promise((resolve, reject) => {
    const id = ++nextJob;
    jobs.set(id, { resolve, reject });
    w.postMessage({ id, blob, width });
  });
}

/**
 * Decodes an image resized to `width` and encodes it as WebP (quality 0.82):
 * in the thumbnail worker where it runs, else on the page's thread.
 */
export const makeThumbnail: ThumbMaker = async (url, width) => {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  const blob = await res.blob();
  const w = thumbWorker();
  if (w) {
    try {
      return await thumbnailInWorker(w, blob, width);
    } catch (e) {
      if (e !== WORKER_GONE) throw e;
    }
  }
  return thumbnailInPage(blob, width);
};

/**
 * The thumbnail address of a key: an object URL of the WebP thumbnail, the
 * full address when the thumbnail cannot be made, "" when the key has no medium.
 */
export function thumbUrlOf(pid: string, key: string, width = 128, make: ThumbMaker = makeThumbnail): Promise<string> {
  if (!key) return Promise.resolve('');
  const k = thumbKey(pid, key, width);
  const cached = thumbs.get(k);
  if (cached) return Promise.resolve(cached);
  const running = inflight.get(k);
  if (running) return running;
  const version = mediaVersion(key);
  const token = {};
  tokens.set(k, token);
  const job: Promise<string> = (async () => {
    const full = await mediaUrlOf(pid, key);
    if (!full) return '';
    let url = full;
    try {
      url = URL.createObjectURL(await make(full, width));
    } catch {
      url = full;
    }
    // A request that finishes after the key was bumped is not kept.
    if (mediaVersion(key) === version && tokens.get(k) === token) thumbs.set(k, url);
    else if (url.startsWith('blob:')) setTimeout(() => URL.revokeObjectURL(url), 10_000);
    return url;
  })().finally(() => {
    if (tokens.get(k) === token) {
      inflight.delete(k);
      tokens.delete(k);
    }
  });
  inflight.set(k, job);
  return job;
}

function currentPid(): string {
  try {
    return useProjectsStore().current?.id ?? '';
  } catch {
    return '';
  }
}

function follow(
  compute: (pid: string, key: string) => Promise<string>,
  key: MaybeRefOrGetter<string | undefined | null>,
  pid?: MaybeRefOrGetter<string | undefined | null>,
): Ref<string> {
  const out = ref('');
  let ticket = 0;
  const stop = watch(
    () => {
      const k = toValue(key) ?? '';
      const p = toValue(pid) || currentPid();
      return [p, k, k ? mediaVersion(k) : 0] as const;
    },
    async ([p, k]) => {
      const mine = ++ticket;
      const url = k ? await compute(p, k).catch(() => '') : '';
      if (mine === ticket) out.value = url;
    },
    { immediate: true },
  );
  if (getCurrentScope()) onScopeDispose(stop);
  return out;
}

/** A reactive full address of a key (default work: the open one). */
export function useMediaUrl(key: MaybeRefOrGetter<string | undefined | null>, pid?: MaybeRefOrGetter<string | undefined | null>): Ref<string> {
  return follow((p, k) => mediaUrlOf(p, k), key, pid);
}

/** A reactive thumbnail address of a key (default width 128 pixels). */
export function useThumbUrl(
  key: MaybeRefOrGetter<string | undefined | null>,
  pid?: MaybeRefOrGetter<string | undefined | null>,
  width = 128,
): Ref<string> {
  return follow((p, k) => thumbUrlOf(p, k, width), key, pid);
}

/** Forgets versions and thumbnails (tests). */
export function resetMediaUrlsForTest(): void {
  globalVersion.value = 0;
  keyVersions.clear();
  for (const url of thumbs.values()) if (url.startsWith('blob:')) URL.revokeObjectURL(url);
  thumbs.clear();
  inflight.clear();
  tokens.clear();
}
