// Draws a shotboard (the asset images of a shot in one board) on a canvas and
// stores it as the shot's grid image.
import { assetDisplayImageKey, shotReferencedAssets, sortByAssetType } from '@/media/compose';
import { pushGridVersion } from '@/media/engine/versions';
import { productTypeOfWork } from '@/media/engine/shared';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { blobGet, blobSet } from '@/works/media/mediaStorage';
import { shotMediaKey } from '@/works/media/mediaKeys';
import { readBlobImageSize } from './imageSize';
import { BOARD_BACKGROUND, type BoardCell, type BoardItem, type BoardLayout, LABEL_BOX, LABEL_TEXT, layoutShotboard } from './layout';

export interface BoardResult {
  blob: Blob;
  width: number;
  height: number;
  sources: string[];
  layout: BoardLayout;
  droppedNames: string[];
}

const frame = (): Promise<void> => new Promise((r) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => r()) : setTimeout(r, 0)));
const CJK = /[\u2e80-\u9fff\uf900-\ufaff\uff00-\uffef]/;

/** The label shortened from the end with "…" until its estimated width fits. */
export function fitLabel(name: string, font: number, room: number): string {
  const text = name.trim() || '未命名';
  const width = (s: string): number => [...s].reduce((w, ch) => w + (CJK.test(ch) ? font : font * 0.55), 0);
  const limit = Math.max(8, room - font);
  if (width(text) <= limit) return text;
  const chars = [...text];
  while (chars.length > 1 && width(chars.join('') + '…') > limit) chars.pop();
  return chars.join('') + '…';
}

async function decode(blob: Blob, cell: BoardCell, natural: { width: number; height: number }): Promise<CanvasImageSource & { width: number; height: number }> {
  const scale = Math.min(1, (2 * cell.w) / natural.width, (2 * cell.h) / natural.height);
  if (typeof createImageBitmap === 'function') {
    return createImageBitmap(blob, {
      resizeWidth: Math.max(1, Math.round(natural.width * scale)),
      resizeHeight: Math.max(1, Math.round(natural.height * scale)),
      resizeQuality: 'high',
    });
  }
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    await new Promise((ok, fail) => {
      img.onload = ok;
      img.onerror = fail;
      img.src = url;
    });
    return img;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function composeShotboardImage(items: readonly BoardItem[], aspectRatio?: string, size?: string): Promise<BoardResult> {
  const dropped: string[] = [];
  const sizes = new Map<string, { width: number; height: number }>();
  const usable: BoardItem[] = [];
  for (const item of items) {
    const s = await readBlobImageSize(item.blob);
    if (!s || s.width < 1 || s.height < 1) dropped.push(item.name);
    else {
      sizes.set(item.assetId, s);
      usable.push(item);
    }
  }
  const layout = layoutShotboard(usable, aspectRatio, size, sizes);
  if (typeof document === 'undefined') throw new Error('composeShotboardImage 需要浏览器 Canvas 环境');
  const canvas = document.createElement('canvas');
  canvas.width = layout.width;
  canvas.height = layout.height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('无法创建 Canvas 2D 上下文');
  g.fillStyle = BOARD_BACKGROUND;
  g.fillRect(0, 0, layout.width, layout.height);
  const byId = new Map(usable.map((i) => [i.assetId, i] as const));
  for (const cell of layout.cells) {
    const item = byId.get(cell.assetId)!;
    try {
      const img = await decode(item.blob, cell, sizes.get(cell.assetId)!);
      const k = Math.min(cell.w / img.width, cell.h / img.height);
      const w = img.width * k;
      const h = img.height * k;
      const x = cell.x + (cell.w - w) / 2;
      const y = cell.y + (cell.h - h) / 2;
      g.imageSmoothingQuality = 'high';
      g.drawImage(img, x, y, w, h);
      const font = Math.max(cell.zone === 'main' ? 12 : 10, layout.width * (cell.zone === 'main' ? 0.02 : 0.012));
      const label = fitLabel(item.name, font, Math.min(cell.w, w));
      g.font = `${font}px sans-serif`;
      const px = Math.round(0.35 * font);
      const py = Math.round(0.25 * font);
      const bw = Math.min(cell.w - 8, Math.max(8, g.measureText(label).width + 2 * px));
      const bh = font + 2 * py;
      const bx = Math.max(cell.x + 4, Math.min(x + 4, cell.x + cell.w - bw));
      const by = Math.max(cell.y + 4, Math.min(y + 4, cell.y + cell.h - bh));
      g.fillStyle = LABEL_BOX;
      g.fillRect(bx, by, bw, bh);
      g.fillStyle = LABEL_TEXT;
      g.textBaseline = 'middle';
      g.fillText(label, bx + px, by + bh / 2, bw - 2 * px);
    } catch {
      dropped.push(item.name);
    }
    await frame();
  }
  const blob = await new Promise<Blob | null>((r) => canvas.toBlob(r, 'image/png'));
  if (!blob) throw new Error('拼图导出 PNG 失败');
  return { blob, width: layout.width, height: layout.height, sources: layout.sources, layout, droppedNames: [...new Set(dropped)] };
}

export interface ComposeShotOptions {
  feedGridSlot?: boolean;
  canvasSize?: { aspectRatio?: string; size?: string };
  bumpMedia?: (key: string) => void;
}

/** Whether any referenced asset of the shot has an image. */
export function canComposeShot(work: ProjectRecord, shot: Shot): boolean {
  return shotReferencedAssets(shot, work.assets, productTypeOfWork(work)).some((a) => a.type !== 'voice' && assetDisplayImageKey(a) !== '');
}

/** Composes the shot's board and stores it as a new grid key (and, by default, as the shot's grid image). */
export async function composeShotForGrid(work: ProjectRecord, shot: Shot, o: ComposeShotOptions = {}): Promise<{ key: string; compose: BoardResult }> {
  const items: BoardItem[] = [];
  for (const a of sortByAssetType(shotReferencedAssets(shot, work.assets, productTypeOfWork(work)))) {
    const key = assetDisplayImageKey(a);
    const blob = key ? await blobGet(work.id, key).catch(() => null) : null;
    if (blob && blob.size > 0) items.push({ assetId: a.id, name: a.name, type: a.type, blob });
  }
  if (items.length === 0) throw new Error('本镜没有可用资产图，无法拼接');
  const compose = await composeShotboardImage(items, o.canvasSize?.aspectRatio ?? '16:9', o.canvasSize?.size);
  const key = await shotMediaKey(work, shot, 'grid', 'png');
  await blobSet(work.id, key, compose.blob);
  shot.composedKey = key;
  shot.composedSourceIds = compose.sources;
  if (o.feedGridSlot !== false) {
    shot.gridKey = key;
    shot.gridStatus = 'done';
    shot.gridErr = '';
    shot.referenceImageMeta = {
      imageKey: key,
      mode: 'composed_shotboard',
      storyFrameScope: 'grid_panels',
      assetStripEnabled: true,
      assetStripPosition: 'bottom',
      assetStripRatio: 0.28,
      createdAt: Date.now(),
    };
    o.bumpMedia?.(key);
  }
  return { key, compose };
}

/** Stores a composed board's key in the shot's version history (the caller saves). */
export const addComposedVersion = (work: ProjectRecord, shot: Shot, key: string, onBump?: (k: string) => void): Promise<void> =>
  pushGridVersion(work.id, shot, key, onBump, work);
