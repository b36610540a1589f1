// The image tools handed to sites: shrink a reference image under a byte
// limit, redraw it at a size, and merge several side by side. All of them
// decode and encode through the page's canvas.

/** The byte size a base64 data URI decodes to. */
export function estimateDataUriBytes(uri: string): number {
  const payload = uri.slice(uri.indexOf(',') + 1);
  const pad = payload.endsWith('==') ? 2 : payload.endsWith('=') ? 1 : 0;
  return Math.floor((payload.length * 3) / 4) - pad;
}

const UNITS: Record<string, number> = { b: 1, kb: 1024, mb: 1_048_576, gb: 1_073_741_824 };
const DEFAULT_LIMIT = 10 * 1_048_576;

/** Bytes meant by a size text such as "10mb" or "1.5 MB"; any other form means 10 MiB. */
export function parseSizeText(size: string): number {
  const m = /^(\d+(?:\.\d+)?)\s*(b|kb|mb|gb)?$/i.exec(String(size).trim());
  if (!m) return DEFAULT_LIMIT;
  return Math.floor(Number(m[1]) * UNITS[(m[2] ?? 'b').toLowerCase()]!);
}

function decode(uri: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片解码失败'));
    img.src = uri;
  });
}

function canvas(width: number, height: number): { el: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const el = document.createElement('canvas');
  el.width = Math.max(1, Math.round(width));
  el.height = Math.max(1, Math.round(height));
  const ctx = el.getContext?.('2d');
  if (!ctx) throw new Error('无法创建 canvas 2d 上下文');
  return { el, ctx };
}

const jpeg = (el: HTMLCanvasElement, quality: number): string => el.toDataURL('image/jpeg', quality);
// Qualities 0.9 … 0.1 without floating-point drift.
const quality = (tenths: number): number => tenths / 10;

export async function zipImage(uri: string, maxBytes: number): Promise<string> {
  const img = await decode(uri);
  const { el, ctx } = canvas(img.naturalWidth, img.naturalHeight);
  ctx.drawImage(img, 0, 0, el.width, el.height);
  let tenths = 8;
  let out = jpeg(el, quality(tenths));
  while (estimateDataUriBytes(out) > maxBytes && tenths > 1) {
    tenths--;
    out = jpeg(el, quality(tenths));
  }
  return out;
}

export async function zipImageResolution(uri: string, width: number, height: number): Promise<string> {
  const img = await decode(uri);
  const { el, ctx } = canvas(width, height);
  ctx.drawImage(img, 0, 0, el.width, el.height);
  return jpeg(el, 0.9);
}

const MAX_SIDE = 8192;
const MAX_PIXELS = 16_777_216;
const MIN_SIDE = 64;

export async function mergeImages(uris: string[], size = '10mb'): Promise<string> {
  if (!Array.isArray(uris) || uris.length === 0) throw new Error('图片列表不能为空');
  const limit = parseSizeText(size);
  const images = await Promise.all(uris.map(decode));
  const h = Math.max(...images.map((i) => i.naturalHeight));
  const widths = images.map((i) => Math.round((i.naturalWidth * h) / i.naturalHeight));
  const W = widths.reduce((a, b) => a + b, 0);
  const s = Math.min(1, MAX_SIDE / W, MAX_SIDE / h, Math.sqrt(MAX_PIXELS / (W * h)));
  let width = Math.max(images.length, Math.round(W * s));
  let height = Math.max(1, Math.round(h * s));
  const tooLarge = new Error(`合并参考图无法压缩到 ${size} 以内，请减少参考图数量或降低原图尺寸。`);
  for (;;) {
    const { el, ctx } = canvas(width, height);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, el.width, el.height);
    let x = 0;
    let cumulative = 0;
    images.forEach((img, i) => {
      cumulative += widths[i]!;
      const end = i === images.length - 1 ? el.width : Math.round((el.width * cumulative) / W);
      const w = Math.max(1, end - x);
      ctx.drawImage(img, x, 0, w, el.height);
      x += w;
    });
    let smallest = '';
    for (let tenths = 9; tenths >= 1; tenths--) {
      const out = jpeg(el, quality(tenths));
      if (estimateDataUriBytes(out) <= limit) return out;
      smallest = out;
    }
    if (el.width <= MIN_SIDE || el.height <= MIN_SIDE) throw tooLarge;
    const p = Math.min(0.85, Math.sqrt(limit / estimateDataUriBytes(smallest)) * 0.9);
    const nextWidth = Math.max(MIN_SIDE, images.length, Math.floor(el.width * p));
    const nextHeight = Math.max(MIN_SIDE, Math.floor(el.height * p));
    if (nextWidth >= el.width && nextHeight >= el.height) throw tooLarge;
    width = nextWidth;
    height = nextHeight;
  }
}

let canvasKnown: boolean | undefined;

/** True where the page has a document whose canvas draws in 2D (asked once per page). */
export function canvasAvailable(): boolean {
  if (canvasKnown !== undefined) return canvasKnown;
  if (typeof document === 'undefined' || typeof Image === 'undefined') return (canvasKnown = false);
  try {
    canvasKnown = typeof document.createElement('canvas').getContext === 'function';
  } catch {
    canvasKnown = false;
  }
  return canvasKnown;
}

const unavailable = (name: string) => () => Promise.reject(new Error(`${name} is unavailable in this host build.`));

/** The three image tools, or functions that reject where there is no canvas. */
export function imageTools(): { zipImage: typeof zipImage; zipImageResolution: typeof zipImageResolution; mergeImages: typeof mergeImages } {
  if (canvasAvailable()) return { zipImage, zipImageResolution, mergeImages };
  return {
    zipImage: unavailable('zipImage'),
    zipImageResolution: unavailable('zipImageResolution'),
    mergeImages: unavailable('mergeImages'),
  };
}
