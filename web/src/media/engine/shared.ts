// Helpers the three generation operations share: the combined stop signal,
// error texts, reading media as data URIs, and the settings of the page.
import { isStopRequested, productionSignal, anySignal } from '@/shell/runFlags';
import { humanizeError } from '@/shell/humanizeError';
import { planOf, type WorkPlan } from '@/records/workPlan';
import { blobGet } from '@/works/media/mediaStorage';
import { blobToDataUri } from '@/works/media/mediaData';
import { isComicRecord, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { beginRun, type RunHandle } from '@/media/runlog';
import { type GenerationCallbacks, type GenerationOptions, STOPPED_TEXT } from './types';
import { trimmedText } from '@/shell/values';

/** The produce stop flag and the caller's signal as one signal. */
export function stopSignal(signal?: AbortSignal): AbortSignal | undefined {
  return anySignal(productionSignal(), signal);
}

export function isStopped(signal?: AbortSignal): boolean {
  return isStopRequested() || signal?.aborted === true;
}

/** "已停止" while a stop is set, else the humanised error. */
export function failureText(e: unknown, signal?: AbortSignal): string {
  if (isStopped(signal)) return STOPPED_TEXT;
  if (e instanceof EngineError) return e.message;
  return humanizeError(e) || '未知错误';
}

export class EngineError extends Error {}

/** A stored media file as a data URI, or null when it cannot be read. */
export async function readMediaDataUri(projectId: string, key: string, mime?: string): Promise<string | null> {
  if (!key) return null;
  try {
    const blob = await blobGet(projectId, key);
    if (!blob || blob.size === 0) return null;
    const typed = blob.type ? blob : new Blob([blob], { type: mime ?? mimeOfKey(key) });
    return await blobToDataUri(typed);
  } catch {
    return null;
  }
}

const EXT_MIME: Record<string, string> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
};

export function mimeOfKey(key: string): string {
  const ext = /\.([a-z0-9]+)$/i.exec(key)?.[1]?.toLowerCase() ?? '';
  return EXT_MIME[ext] ?? 'application/octet-stream';
}

/** The file extension of a MIME type ("image/jpeg" → "jpg"); empty when unknown. */
export function extOfMime(mime: string): string {
  const sub = /^[a-z]+\/([a-z0-9.+-]+)/i.exec(mime.trim())?.[1]?.toLowerCase() ?? '';
  if (sub === 'jpeg') return 'jpg';
  if (sub === 'quicktime') return 'mov';
  if (sub === 'mpeg') return 'mp3';
  return /^[a-z0-9]{2,5}$/.test(sub) ? sub : '';
}

export function productTypeOfWork(work: ProjectRecord): string {
  return isComicRecord(work) ? 'comic' : trimmedText(work.productType) || trimmedText(planOf(work)?.productType) || 'palvo';
}

/** The work's plan, empty when it has none. */
export function planIn(work: ProjectRecord): WorkPlan {
  return planOf(work) ?? {};
}

/** Starts a shot's grid or video run record, and the status line that also notes into it. */
export function beginShotRun(
  kind: 'grid' | 'video',
  work: ProjectRecord,
  shot: Shot,
  model: { siteId: string; modelName: string },
  options: GenerationOptions,
  cb: GenerationCallbacks,
): { run: RunHandle; stat: (t: string | null) => void } {
  const run = beginRun({
    kind,
    trigger: options.source ?? 'manual',
    project: work,
    shot,
    siteId: model.siteId,
    modelName: model.modelName,
    ...(options.batchId ? { batchId: options.batchId } : {}),
    ...(typeof options.batchRound === 'number' ? { batchRound: options.batchRound } : {}),
  });
  const stat = (t: string | null): void => {
    cb.onShotStat?.(shot.id, t);
    if (t) run.note(t);
  };
  return { run, stat };
}
