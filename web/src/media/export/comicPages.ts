// The comic page export: a webtoon work's pages written as numbered PNG
// files into a folder, each padded to 3:4 and labelled at the bottom with a
// semi-transparent page tag. Numbers run across the whole work, so a single
// issue exported alone keeps the numbers it has in the full set.
import { invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { isStopRequested } from '@/shell/runFlags';
import { blobGet, writeBlobAtomic } from '@/works/media/mediaStorage';
import type { Shot } from '@/records/projectRecord';

export interface ComicWork {
  id: string;
  name?: string;
  shots: Shot[];
  episodes?: Array<{ id: string; index: number }>;
}

export interface ComicPage {
  shot: Shot;
  issueIndex: number;
  pageNo: number;
  /** The page's number among all pages of the work (from 1). */
  number: number;
  tag: string;
  fileName: string;
}

export interface PageRef {
  issueIndex: number;
  pageNo: number;
}

export interface ComicExportResult {
  exported: number;
  missing: PageRef[];
  failed: Array<PageRef & { error: string }>;
  stopped: boolean;
  multiIssue: boolean;
  targetDir: string;
}

export interface ComicProgress {
  done: number;
  total: number;
  current: string;
}

/** What the export reaches outside itself; tests replace parts of it. */
export interface ComicExportDeps {
  readImage(workId: string, key: string): Promise<Blob | null>;
  draw(image: Blob, tag: string): Promise<Blob>;
  write(dir: string, fileName: string, png: Blob): Promise<void>;
  ensureDir(dir: string): Promise<void>;
  stopped(): boolean;
}

const FORBIDDEN = /[\\/:*?"<>|]/g;
const finite = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

/** The file name stem: the work's name with the nine forbidden characters as "_", trimmed, at most 60 characters. */
export function comicBaseName(name: string | undefined): string {
  const clean = [...(name || '未命名').replace(FORBIDDEN, '_').trim()].slice(0, 60).join('');
  return clean || '未命名';
}

/** The pages of the work (all issues, or one), numbered across the whole work. */
export function comicPages(work: ComicWork, episodeId?: string): ComicPage[] {
  const issues = [...(work.episodes ?? [])].sort((a, b) => a.index - b.index);
  const first = issues[0]?.id;
  const indexOf = new Map(issues.map((e) => [e.id, e.index]));
  const base = comicBaseName(work.name);
  const all = work.shots
    .map((shot, order) => ({
      shot,
      order,
      issueId: shot.episodeId || first || '',
      issueIndex: indexOf.get(shot.episodeId || first || '') ?? 1,
      pageNo: finite(shot.epIndex) ?? finite(shot.index) ?? 0,
    }))
    .sort((a, b) => a.issueIndex - b.issueIndex || a.pageNo - b.pageNo || a.order - b.order)
    .map((p, i) => ({ ...p, number: i + 1, tag: `${base}${i + 1}`, fileName: `${base}${i + 1}.png` }));
  const picked = episodeId ? all.filter((p) => p.issueId === episodeId) : all;
  return picked.map(({ shot, issueIndex, pageNo, number, tag, fileName }) => ({ shot, issueIndex, pageNo, number, tag, fileName }));
}

/** Whether the pages span more than one issue. */
export const spansIssues = (pages: readonly PageRef[]): boolean => new Set(pages.map((p) => p.issueIndex)).size > 1;

/** "第{issue}话 页{page}" or "页{page}", the first 40 joined by "、", then " …（共 n 页）". */
export function pageListText(pages: readonly PageRef[], multiIssue: boolean): string {
  const shown = pages.slice(0, 40).map((p) => (multiIssue ? `第${p.issueIndex}话 页${p.pageNo}` : `页${p.pageNo}`));
  return shown.join('、') + (pages.length > 40 ? ` …（共 ${pages.length} 页）` : '');
}

/** The result in words: exported, missing, failed and stopped parts joined by "，". */
export function comicSummary(r: Pick<ComicExportResult, 'exported' | 'missing' | 'failed' | 'stopped'>): string {
  const parts = [`导出了 ${r.exported} 页`];
  if (r.missing.length > 0) parts.push(`还差 ${r.missing.length} 页没出图`);
  if (r.failed.length > 0) parts.push(`${r.failed.length} 页写盘失败`);
  if (r.stopped) parts.push('已停止（剩余页未处理）');
  return parts.join('，');
}

// ---- the labelled page ----

export interface PageLayout {
  width: number;
  height: number;
  /** Where the image goes on the canvas (rounded). */
  image: { x: number; y: number; width: number; height: number };
}

/** A 3:4 canvas around the image (kept as is when already within 0.01 of 3:4), the image scaled to fit and centred. */
export function pageLayout(w0: number, h0: number): PageLayout {
  const w = Math.max(1, w0);
  const h = Math.max(1, h0);
  const ratio = w / h;
  let width: number;
  let height: number;
  if (Math.abs(ratio - 0.75) < 0.01) [width, height] = [w, h];
  else if (ratio > 0.75) [width, height] = [w, Math.round(w / 0.75)];
  else [width, height] = [Math.round(h * 0.75), h];
  const scale = Math.min(width / w, height / h);
  const iw = Math.round(w * scale);
  const ih = Math.round(h * scale);
  return { width, height, image: { x: Math.round((width - iw) / 2), y: Math.round((height - ih) / 2), width: iw, height: ih } };
}

export interface TagGeometry {
  fontSize: number;
  pillHeight: number;
  bottomMargin: number;
  pillTop: number;
  paddingX: number;
  textX: number;
  textY: number;
}

/** The page tag's sizes on a W × H canvas. */
export function tagGeometry(W: number, H: number): TagGeometry {
  const fontSize = Math.max(1, Math.round(W * 0.0165));
  const pillHeight = Math.max(1, Math.round(H * 0.021));
  const bottomMargin = Math.max(1, Math.round(H * 0.0085));
  const pillTop = H - bottomMargin - pillHeight;
  return {
    fontSize,
    pillHeight,
    bottomMargin,
    pillTop,
    paddingX: Math.round(fontSize * 0.62),
    textX: Math.round(W / 2),
    textY: pillTop + pillHeight / 2,
  };
}

/** The pill behind a tag whose text measures `textWidth` pixels. */
export function pillRect(W: number, g: TagGeometry, textWidth: number): { x: number; y: number; width: number; height: number; radius: number } {
  const width = Math.min(W * 0.62, Math.ceil(textWidth) + 2 * g.paddingX);
  const radius = Math.min(g.pillHeight / 2, width / 2);
  return { x: Math.round(g.textX - width / 2), y: g.pillTop, width, height: g.pillHeight, radius };
}

function roundedRect(ctx: CanvasRenderingContext2D, r: { x: number; y: number; width: number; height: number; radius: number }): void {
  ctx.beginPath();
  const { x, y, width: w, height: h, radius: q } = r;
  ctx.moveTo(x + q, y);
  ctx.arcTo(x + w, y, x + w, y + h, q);
  ctx.arcTo(x + w, y + h, x, y + h, q);
  ctx.arcTo(x, y + h, x, y, q);
  ctx.arcTo(x, y, x + w, y, q);
  ctx.closePath();
}

export const TAG_FONT_FAMILY = '"Microsoft YaHei", "PingFang SC", sans-serif';

/** Draws the page on a white 3:4 canvas with its tag and answers the PNG. */
export async function drawLabelledPage(image: Blob, tag: string): Promise<Blob> {
  if (!tag) throw new Error('水印文字为空');
  if (typeof document === 'undefined' || typeof createImageBitmap !== 'function') throw new Error('当前环境无法叠水印');
  const bitmap = await createImageBitmap(image);
  try {
    const layout = pageLayout(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = layout.width;
    canvas.height = layout.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('当前环境无法叠水印');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, layout.width, layout.height);
    ctx.drawImage(bitmap, layout.image.x, layout.image.y, layout.image.width, layout.image.height);
    const g = tagGeometry(layout.width, layout.height);
    ctx.font = `600 ${g.fontSize}px ${TAG_FONT_FAMILY}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    const pill = pillRect(layout.width, g, ctx.measureText(tag).width);
    ctx.fillStyle = 'rgba(255,255,255,0.82)';
    roundedRect(ctx, pill);
    ctx.fill();
    ctx.fillStyle = 'rgba(40,40,40,0.92)';
    ctx.fillText(tag, g.textX, g.textY);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!png) throw new Error('水印导出失败');
    return png;
  } finally {
    bitmap.close();
  }
}

export const defaultComicDeps: ComicExportDeps = {
  readImage: (workId, key) => blobGet(workId, key),
  draw: drawLabelledPage,
  write: (dir, fileName, png) => writeBlobAtomic(dir, fileName, png),
  ensureDir: async (dir) => void (await invoke('fs_ensure_dir', { root: dir, rel: '' })),
  stopped: () => isStopRequested(),
};

/** Writes the pages one after the other; a stop keeps the files already written. */
export async function exportComicPages(
  work: ComicWork,
  options: { targetDir: string; episodeId?: string },
  onProgress?: (p: ComicProgress) => void,
  deps: ComicExportDeps = defaultComicDeps,
): Promise<ComicExportResult> {
  const targetDir = options.targetDir.trim();
  if (!targetDir) throw new Error('未选择导出目录');
  const pages = comicPages(work, options.episodeId);
  if (pages.length === 0) throw new Error('本项目还没有页面，请先写页面提示词');
  try {
    await deps.ensureDir(targetDir);
  } catch (e) {
    throw new Error('导出目录不可写：' + humanizeError(e));
  }
  const result: ComicExportResult = { exported: 0, missing: [], failed: [], stopped: false, multiIssue: spansIssues(pages), targetDir };
  for (const [i, page] of pages.entries()) {
    if (deps.stopped()) {
      result.stopped = true;
      break;
    }
    onProgress?.({ done: i, total: pages.length, current: page.tag });
    const ref = { issueIndex: page.issueIndex, pageNo: page.pageNo };
    if (!page.shot.gridKey) {
      result.missing.push(ref);
      continue;
    }
    let image: Blob | null;
    try {
      image = await deps.readImage(work.id, page.shot.gridKey);
    } catch (e) {
      result.failed.push({ ...ref, error: humanizeError(e) });
      continue;
    }
    if (!image) {
      result.missing.push(ref);
      continue;
    }
    try {
      await deps.write(targetDir, page.fileName, await deps.draw(image, page.tag));
      result.exported += 1;
    } catch (e) {
      result.failed.push({ ...ref, error: humanizeError(e) });
    }
  }
  onProgress?.({ done: pages.length, total: pages.length, current: '完成' });
  return result;
}

/** Opens the export folder in the file manager. */
export const openExportFolder = (dir: string) => invoke('jy_open_dir', { dir });
