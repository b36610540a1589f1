// One cover generation: the image request from the studio's fields, the
// call through the API sites' image runner, the files written under their
// cover names, then the index saved, and only then the files it pushed out
// deleted. Each generation is one record of the run log under the covers
// pseudo-work. A timer aborts a generation after 15 minutes; the clock and
// the timer are injectable so tests need not wait.
import type { ModelRef } from '@/shell/appConfig';
import { humanizeError } from '@/shell/humanizeError';
import { COVERS_PROJECT, beginRun } from '@/media/runlog';
import { executeActiveImage, normAspectRatio, normImageSize, type ImageConfig, type MediaReference } from '@/sites/generateMedia';
import { dataUriToBlob } from '../media/mediaData';
import { addCoverEntries, deleteCoverFile, saveCoverIndex, writeCoverFile, type CoverEntry } from './coverStorage';
import { coverFileName, templateOf } from './coverTemplates';

export const COVER_TIMEOUT_MS = 900_000;
export const EMPTY_RESULT_TEXT = '图片生成结果为空';
export const NO_MODEL_TEXT = '请先选择图片模型：在 API 设置里配好站点后回到本页选择';
export const STOPPED_TEXT = '已停止：用户中止或超时';

export interface CoverRequest {
  scheme: string;
  prompt: string;
  ratio: string;
  size: string;
  quality: string;
  background: string;
  count: number;
  model: ModelRef;
  modelLabel: string;
  title: string;
  references: MediaReference[];
  /** Names of the linked work's cards sent as references, and the number of uploads. */
  cardNames: string[];
  uploadCount: number;
}

export interface CoverProgress {
  message?: string;
  taskId?: string;
  queryUrl?: string;
  queryAuth?: { header: string; scheme?: string };
}

export type ImageRunner = (o: { imageConfig: ImageConfig; modelRef: ModelRef; signal: AbortSignal; onProgress?: (p: CoverProgress) => void }) => Promise<string[] | string>;

export interface CoverDeps {
  run: ImageRunner;
  now: () => number;
  setTimer: (fn: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  write: (name: string, blob: Blob) => Promise<void>;
  saveIndex: (entries: CoverEntry[]) => Promise<void>;
  deleteFile: (name: string) => Promise<void>;
}

export const defaultCoverDeps: CoverDeps = {
  run: (o) => executeActiveImage(o as Parameters<typeof executeActiveImage>[0]),
  now: () => Date.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  write: writeCoverFile,
  saveIndex: saveCoverIndex,
  deleteFile: deleteCoverFile,
};

export interface CoverOutcome {
  added: CoverEntry[];
  index: CoverEntry[];
}

/** The image config of a request: size and ratio normalised, optional fields only when set. */
export function coverImageConfig(r: CoverRequest): ImageConfig {
  const config: ImageConfig = { prompt: r.prompt, size: normImageSize(r.size), aspectRatio: normAspectRatio(r.ratio) };
  if (r.quality) config.quality = r.quality;
  if (r.background) config.background = r.background;
  if (r.references.length) config.referenceList = r.references;
  if (r.count > 1) config.generateNum = r.count;
  return config;
}

/** Whether an error means the user or the timer stopped the generation. */
export const isStopped = (e: unknown): boolean => {
  const text = e instanceof Error ? `${e.name} ${e.message}` : String(e);
  return /已停止|abort/i.test(text);
};

/**
 * Runs one generation against the current index; resolves to the new
 * entries and the index as saved. `signal` is the caller's stop.
 */
export async function generateCover(
  request: CoverRequest,
  index: CoverEntry[],
  signal: AbortSignal,
  onProgress: (note: string) => void,
  deps: CoverDeps = defaultCoverDeps,
): Promise<CoverOutcome> {
  const controller = new AbortController();
  const stop = () => controller.abort(new DOMException('已停止', 'AbortError'));
  if (signal.aborted) stop();
  signal.addEventListener('abort', stop, { once: true });
  const timer = deps.setTimer(stop, COVER_TIMEOUT_MS);
  const startedAt = deps.now();
  const name = templateOf(request.scheme).name;
  const config = coverImageConfig(request);
  const run = beginRun({ kind: 'asset', trigger: 'manual', project: COVERS_PROJECT, assetName: `封面·${name}`, siteId: request.model.siteId, modelName: request.model.modelName });
  run.setPrompt(request.prompt);
  run.setRefs({ total: request.references.length, assets: [...request.cardNames], extraImages: request.uploadCount });
  run.setParams({ size: config.size, aspectRatio: config.aspectRatio, ...(config.quality ? { quality: config.quality } : {}), ...(config.background ? { background: config.background } : {}) });
  run.stage('request');
  run.note('生成中');
  try {
    const answer = await deps.run({
      imageConfig: config,
      modelRef: request.model,
      signal: controller.signal,
      onProgress: (p) => {
        const note = p?.message || '生成中…';
        run.progress({ taskId: p?.taskId, queryUrl: p?.queryUrl, queryAuth: p?.queryAuth ?? null });
        run.note(note);
        onProgress(note);
      },
    });
    if (controller.signal.aborted) throw new DOMException('已停止', 'AbortError');
    const urls = (Array.isArray(answer) ? answer : [answer]).map((u) => String(u ?? '').trim()).filter(Boolean);
    if (!urls.length) throw new Error(EMPTY_RESULT_TEXT);
    run.stage('save');
    const added: CoverEntry[] = [];
    for (const [i, url] of urls.entries()) {
      const blob = dataUriToBlob(url);
      const key = coverFileName(name, startedAt, i + 1, blob.type);
      await deps.write(key, blob);
      run.note(`已保存 ${i + 1}/${urls.length}：${key}`);
      added.push({ key, ratio: request.ratio, size: request.size, model: `${request.model.siteId}::${request.model.modelName}`, title: request.title.trim() || name, at: startedAt + i });
    }
    const { kept, evicted } = addCoverEntries(index, added);
    await deps.saveIndex(kept);
    for (const e of evicted) await deps.deleteFile(e.key);
    run.finish({ ok: true, outputKey: added[added.length - 1]!.key });
    return { added, index: kept };
  } catch (e) {
    run.finish({ ok: false, error: isStopped(e) || controller.signal.aborted ? STOPPED_TEXT : humanizeError(e) });
    throw e;
  } finally {
    deps.clearTimer(timer);
    signal.removeEventListener('abort', stop);
  }
}
