// The pixel size of an image read from its first bytes (PNG, JPEG, WebP,
// GIF), and the comparison of a stored image with the size that was asked for.

export type ImageFormat = 'png' | 'jpeg' | 'webp' | 'gif';

export interface ImageSize {
  width: number;
  height: number;
  format: ImageFormat;
}

export const SIZE_READ_LIMIT = 65_536;

const u16be = (b: Uint8Array, i: number): number => (b[i]! << 8) | b[i + 1]!;
const u16le = (b: Uint8Array, i: number): number => b[i]! | (b[i + 1]! << 8);
const u24le = (b: Uint8Array, i: number): number => b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16);
const u32be = (b: Uint8Array, i: number): number => ((b[i]! << 24) | (b[i + 1]! << 16) | (b[i + 2]! << 8) | b[i + 3]!) >>> 0;
const u32le = (b: Uint8Array, i: number): number => (b[i]! | (b[i + 1]! << 8) | (b[i + 2]! << 16) | (b[i + 3]! << 24)) >>> 0;
const ascii = (b: Uint8Array, i: number, n: number): string => String.fromCharCode(...b.subarray(i, i + n));

function png(b: Uint8Array): [number, number] | null {
  if (b.length < 24 || b[0] !== 137 || b[1] !== 80 || b[2] !== 78 || b[3] !== 71) return null;
  return [u32be(b, 16), u32be(b, 20)];
}

const NOT_SOF = new Set([196, 200, 201, 204, 205]);

function jpeg(b: Uint8Array): [number, number] | null | undefined {
  if (b[0] !== 255 || b[1] !== 216) return undefined;
  let i = 2;
  while (b.length - i >= 9) {
    if (b[i] !== 255) {
      i += 1;
      continue;
    }
    const marker = b[i + 1]!;
    if (marker === 255 || marker === 1 || (marker >= 208 && marker <= 217)) {
      i += 2;
      continue;
    }
    if (marker >= 192 && marker <= 207 && !NOT_SOF.has(marker)) return [u16be(b, i + 7), u16be(b, i + 5)];
    const len = u16be(b, i + 2);
    if (len < 2) return null;
    i += 2 + len;
  }
  return null;
}

function webp(b: Uint8Array): [number, number] | null {
  if (b.length < 30 || ascii(b, 0, 4) !== 'RIFF' || ascii(b, 8, 4) !== 'WEBP') return null;
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8X') return [u24le(b, 24) + 1, u24le(b, 27) + 1];
  if (chunk === 'VP8 ') return [u16le(b, 26) & 16383, u16le(b, 28) & 16383];
  if (chunk === 'VP8L') {
    const v = u32le(b, 21);
    return [(v & 16383) + 1, ((v >>> 14) & 16383) + 1];
  }
  return null;
}

function gif(b: Uint8Array): [number, number] | null {
  if (b.length < 10 || ascii(b, 0, 3) !== 'GIF') return null;
  return [u16le(b, 6), u16le(b, 8)];
}

/** The size of an image from its bytes, or null. */
export function readImageSize(bytes: Uint8Array): ImageSize | null {
  if (bytes.length < 10) return null;
  const tries: Array<[ImageFormat, () => [number, number] | null | undefined]> = [
    ['png', () => png(bytes)],
    ['jpeg', () => jpeg(bytes)],
    ['webp', () => webp(bytes)],
    ['gif', () => gif(bytes)],
  ];
  for (const [format, read] of tries) {
    const r = read();
    if (r === undefined) continue;
    if (r === null) {
      if (format === 'jpeg') return null;
      continue;
    }
    const [width, height] = r;
    return width > 0 && height > 0 ? { width, height, format } : null;
  }
  return null;
}

export async function readBlobImageSize(blob: Blob): Promise<ImageSize | null> {
  try {
    return readImageSize(new Uint8Array(await blob.slice(0, SIZE_READ_LIMIT).arrayBuffer()));
  } catch {
    return null;
  }
}

export function parseRequestedSize(text: unknown): { width: number; height: number } | null {
  const m = typeof text === 'string' ? /(\d{2,5})\s*[x×*]\s*(\d{2,5})/i.exec(text) : null;
  return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
}

export function parseAspectRatio(text: unknown): number | null {
  const m = typeof text === 'string' ? /(\d{1,3})\s*:\s*(\d{1,3})/.exec(text) : null;
  if (!m || Number(m[2]) === 0) return null;
  return Number(m[1]) / Number(m[2]);
}

export function sizeMatchesRequest(
  actual: { width: number; height: number },
  requested: { width: number; height: number } | null,
  ratio: number | null,
): boolean {
  if (requested) return Math.abs(actual.width - requested.width) <= 1 && Math.abs(actual.height - requested.height) <= 1;
  if (ratio !== null) return Math.abs(actual.width / actual.height - ratio) <= 0.01;
  return true;
}
