// Painting a decoded YUV 4:2:0 frame: limited-range BT.601 to RGBA.
import type { DecodedFrame } from './clock';

const clamp = (x: number): number => (x < 0 ? 0 : x > 255 ? 255 : Math.round(x));

/** The frame's pixels as RGBA (alpha 255), chroma planes subsampled 2 × 2. */
export function yuvToRgba(f: DecodedFrame, out = new Uint8ClampedArray(f.width * f.height * 4)): Uint8ClampedArray {
  for (let row = 0; row < f.height; row++) {
    const yRow = row * f.strideY;
    const cRow = (row >> 1) * f.strideC;
    for (let col = 0; col < f.width; col++) {
      const c = f.y[yRow + col]! - 16;
      const d = f.u[cRow + (col >> 1)]! - 128;
      const e = f.v[cRow + (col >> 1)]! - 128;
      const o = (row * f.width + col) * 4;
      out[o] = clamp(1.164 * c + 1.596 * e);
      out[o + 1] = clamp(1.164 * c - 0.392 * d - 0.813 * e);
      out[o + 2] = clamp(1.164 * c + 2.017 * d);
      out[o + 3] = 255;
    }
  }
  return out;
}

/** Draws the frame on the canvas, which takes the frame's size. */
export function paintFrame(canvas: HTMLCanvasElement, f: DecodedFrame): void {
  if (canvas.width !== f.width) canvas.width = f.width;
  if (canvas.height !== f.height) canvas.height = f.height;
  const ctx = canvas.getContext('2d', { alpha: false });
  if (!ctx) return;
  const image = ctx.createImageData(f.width, f.height);
  yuvToRgba(f, image.data);
  ctx.putImageData(image, 0, 0);
}
