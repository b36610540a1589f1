// Painting a decoded YUV 4:2:0 frame: limited-range BT.601 to RGBA.
import type { DecodedFrame } from './clock';

// Per-value products of the conversion, worked out once.
const Y_TERM = new Float32Array(256);
const RV = new Float32Array(256);
const GU = new Float32Array(256);
const GV = new Float32Array(256);
const BU = new Float32Array(256);
for (let i = 0; i < 256; i++) {
  Y_TERM[i] = 1.164 * (i - 16);
  RV[i] = 1.596 * (i - 128);
  GU[i] = -0.392 * (i - 128);
  GV[i] = -0.813 * (i - 128);
  BU[i] = 2.017 * (i - 128);
}

/**
 * The frame's pixels as RGBA (alpha 255), chroma planes subsampled 2 × 2:
 * R = 1.164c + 1.596e, G = 1.164c − 0.392d − 0.813e, B = 1.164c + 2.017d
 * with c = Y − 16, d = U − 128, e = V − 128, each limited to 0..255 (the
 * clamped array limits and rounds).
 */
export function yuvToRgba(f: DecodedFrame, out = new Uint8ClampedArray(f.width * f.height * 4)): Uint8ClampedArray {
  const { width, height, y, u, v, strideY, strideC } = f;
  for (let row = 0; row < height; row++) {
    const yRow = row * strideY;
    const cRow = (row >> 1) * strideC;
    let o = row * width * 4;
    for (let col = 0; col < width; col++) {
      const ci = cRow + (col >> 1);
      const ui = u[ci]!;
      const vi = v[ci]!;
      const c = Y_TERM[y[yRow + col]!]!;
      out[o] = c + RV[vi]!;
      out[o + 1] = c + GU[ui]! + GV[vi]!;
      out[o + 2] = c + BU[ui]!;
      out[o + 3] = 255;
      o += 4;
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
