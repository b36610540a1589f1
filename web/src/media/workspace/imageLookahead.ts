// The grid images of the shots beside the current one, looked up and
// decoded ahead: ←/→ then shows the next shot's picture in its first frame
// instead of after the address lookup and the image decoding.
import { shallowReactive, watch } from 'vue';
import type { Shot } from '@/records/projectRecord';
import { mediaUrlOf, mediaVersion } from '@/works/assets/mediaUrl';

/** Which shots around the current one are made ready (the current one stays ready for a step back). */
const AROUND = [0, 1, -1, 2];

export interface LookaheadOptions {
  resolve?: (pid: string, key: string) => Promise<string>;
  /** Loads and decodes an image; what it answers is held while the image is near. */
  load?: (url: string) => Promise<unknown>;
}

function decodeImage(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  return img.decode().then(() => img);
}

export function useImageLookahead(pid: () => string, shots: () => Shot[], currentId: () => string, o: LookaheadOptions = {}) {
  const resolve = o.resolve ?? mediaUrlOf;
  const load = o.load ?? decodeImage;
  // Ready addresses by work, key and the key's media version (a replaced medium is looked up anew).
  const ready = shallowReactive(new Map<string, string>());
  const held = new Map<string, unknown>();
  const pending = new Set<string>();
  let near = new Set<string>();
  const idOf = (p: string, key: string): string => `${p}\u0000${key}\u0000${mediaVersion(key)}`;

  async function prepare(p: string, key: string): Promise<void> {
    const id = idOf(p, key);
    if (ready.has(id) || pending.has(id)) return;
    pending.add(id);
    try {
      const url = await resolve(p, key);
      if (!url || !near.has(id)) return;
      const image = await load(url);
      if (!near.has(id)) return;
      held.set(id, image);
      ready.set(id, url);
    } catch {
      // A picture that cannot be read is left to the preview, which says so.
    } finally {
      pending.delete(id);
    }
  }

  watch(
    [pid, currentId],
    ([p, current]) => {
      const list = shots();
      const at = list.findIndex((s) => s.id === current);
      const keys = at < 0 || !p ? [] : AROUND.map((d) => list[at + d]?.gridKey ?? '').filter((k) => k !== '');
      near = new Set(keys.map((k) => idOf(p, k)));
      for (const id of [...ready.keys()]) {
        if (near.has(id)) continue;
        ready.delete(id);
        held.delete(id);
      }
      for (const key of keys) void prepare(p, key);
    },
    { immediate: true },
  );

  return {
    /** The decoded address of a key of the open work, "" while it is not ready. */
    urlOf: (key: string | undefined): string => (key ? (ready.get(idOf(pid(), key)) ?? '') : ''),
  };
}
