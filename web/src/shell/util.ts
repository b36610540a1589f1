// Small helpers used across the page.

const ID_ALPHABET = '0123456789abcdefghijklmnopqrstuvwxyz';

/**
 * A short random id for records: 8 lower-case base-36 characters drawn from
 * the system's cryptographic source (a guessable generator would let two
 * works of one list collide far sooner).
 */
export function shortId(): string {
  const bytes = new Uint8Array(8);
  let out = '';
  while (out.length < 8) {
    globalThis.crypto.getRandomValues(bytes);
    for (const b of bytes) {
      // 252 is the largest multiple of 36 below 256: larger bytes would bias the draw.
      if (b < 252 && out.length < 8) out += ID_ALPHABET[b % 36];
    }
  }
  return out;
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * A pause that ends early when the signal aborts: rejected with `onAbort()`'s
 * error, or resolved when no `onAbort` is given.
 */
export function abortableSleep(ms: number, signal?: AbortSignal, onAbort?: () => unknown): Promise<void> {
  return new Promise((resolve, reject) => {
    const end = (): void => (onAbort ? reject(onAbort()) : resolve());
    if (signal?.aborted) {
      end();
      return;
    }
    const abort = (): void => {
      clearTimeout(timer);
      end();
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', abort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', abort, { once: true });
  });
}

const MIME_EXTENSIONS: Array<[RegExp, string]> = [
  [/png/, 'png'],
  [/jpe?g/, 'jpg'],
  [/webp/, 'webp'],
  [/gif/, 'gif'],
  [/mp4/, 'mp4'],
  [/webm/, 'webm'],
  [/wav/, 'wav'],
  [/mpeg|mpg|mp3/, 'mp3'],
];

/** The file extension for a MIME type (or any text naming a format); "bin" when unknown. */
export function extFromMime(mime: string): string {
  const m = String(mime ?? '').toLowerCase();
  return MIME_EXTENSIONS.find(([re]) => re.test(m))?.[1] ?? 'bin';
}

const ASSET_ICONS: Record<string, string> = { character: '🧑', scene: '🏞', prop: '📦', voice: '🎙' };

export function assetTypeIcon(type: string): string {
  return ASSET_ICONS[type] ?? '◆';
}
