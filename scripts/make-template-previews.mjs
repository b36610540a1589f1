#!/usr/bin/env node
// Draws the 16 cover template previews (web/public/template-previews/*.webp)
// from the same shape table the studio's schematic thumbnails use: a tinted
// night-sky backdrop, figure silhouettes, title zones and bands. Pixels are
// drawn here and encoded by ffmpeg (libwebp). Run once after changing
// web/src/works/cover/schemeShapes.json.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const shapes = JSON.parse(fs.readFileSync(path.join(repo, 'web/src/works/cover/schemeShapes.json'), 'utf8'));
const out = path.join(repo, 'web/public/template-previews');
fs.mkdirSync(out, { recursive: true });

const hues = [28, 200, 330, 12, 260, 170, 45, 300, 350, 220, 20, 190, 35, 240, 0, 150];

function hsl(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function draw(scheme, list, hue) {
  const wide = scheme.startsWith('wide-');
  const W = wide ? 384 : 288;
  const H = wide ? 216 : 384;
  const px = Buffer.alloc(W * H * 3);
  const set = (x, y, c, alpha = 1) => {
    if (x < 0 || y < 0 || x >= W || y >= H) return;
    const i = (y * W + x) * 3;
    for (let k = 0; k < 3; k++) px[i + k] = Math.round(px[i + k] * (1 - alpha) + c[k] * alpha);
  };
  // Backdrop: a vertical dusk gradient with a soft glow.
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const t = y / H;
      const glow = Math.max(0, 1 - Math.hypot(x / W - 0.7, y / H - 0.25) * 1.8);
      const c = hsl(hue, 0.35, 0.1 + 0.12 * (1 - t) + 0.18 * glow);
      set(x, y, c);
    }
  }
  const box = (r) => [Math.round((r[1] / 100) * W), Math.round((r[2] / 100) * H), Math.round((r[3] / 100) * W), Math.round((r[4] / 100) * H)];
  const rect = (x0, y0, w, h, c, a) => {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) set(x, y, c, a);
  };
  const ellipse = (cx, cy, rx, ry, c, a, ring = 0) => {
    for (let y = Math.floor(cy - ry); y <= cy + ry; y++) {
      for (let x = Math.floor(cx - rx); x <= cx + rx; x++) {
        const d = ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2;
        if (d <= 1 && (!ring || d >= (1 - ring) ** 2)) set(x, y, c, a);
      }
    }
  };
  for (const s of list) {
    const [x, y, w, h] = box(s);
    switch (s[0]) {
      case 'scene': {
        // Far hills and a horizon line.
        for (let xx = x; xx < x + w; xx++) {
          const top = y + h * (0.55 + 0.12 * Math.sin((xx / W) * 7 + hue));
          for (let yy = Math.round(top); yy < y + h; yy++) set(xx, yy, hsl(hue + 20, 0.25, 0.16), 0.85);
        }
        break;
      }
      case 'slash':
        for (let yy = 0; yy < H; yy++) {
          const mid = W * (1 - yy / H);
          for (let xx = Math.round(mid - W * 0.08); xx < mid + W * 0.08; xx++) set(xx, yy, hsl(hue + 180, 0.45, 0.45), 0.35);
        }
        break;
      case 'figure': {
        const body = hsl(hue + 180, 0.2, 0.32);
        ellipse(x + w / 2, y + h * 0.12, w * 0.17, h * 0.11, hsl(hue + 10, 0.25, 0.62), 1);
        ellipse(x + w / 2, y + h * 0.62, w * 0.48, h * 0.42, body, 1);
        rect(Math.round(x + w * 0.08), Math.round(y + h * 0.62), Math.round(w * 0.84), Math.round(h * 0.38), body, 1);
        break;
      }
      case 'face':
        ellipse(x + w / 2, y + h / 2, w / 2, h / 2, hsl(hue + 10, 0.28, 0.58), 1);
        ellipse(x + w * 0.34, y + h * 0.45, w * 0.06, h * 0.03, hsl(hue, 0.2, 0.15), 1);
        ellipse(x + w * 0.66, y + h * 0.45, w * 0.06, h * 0.03, hsl(hue, 0.2, 0.15), 1);
        break;
      case 'ring':
        ellipse(x + w / 2, y + h / 2, w / 2, h / 2, hsl(hue + 40, 0.5, 0.7), 0.9, 0.05);
        break;
      case 'bar':
        rect(x, y, w, h, hsl(hue, 0.3, 0.06), 0.78);
        break;
      case 'tag':
        rect(x, y, w, h, hsl(hue + 30, 0.75, 0.55), 1);
        break;
      case 'title':
        rect(x, y, w, h, hsl(40, 0.7, 0.72), 0.95);
        break;
      case 'sub':
        rect(x, y, w, h, hsl(40, 0.2, 0.88), 0.8);
        break;
      default:
        throw new Error(`unknown shape ${s[0]}`);
    }
  }
  return { W, H, px };
}

Object.entries(shapes).forEach(([scheme, list], i) => {
  const { W, H, px } = draw(scheme, list, hues[i % hues.length]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${W}x${H}`, '-i', '-', '-frames:v', '1', '-c:v', 'libwebp', '-quality', '78', path.join(out, `${scheme}.webp`)], { input: px });
});
console.log(`wrote ${Object.keys(shapes).length} previews to ${out}`);
