// Small rules shared by the engine and the views: progress labels, shot
// badges, error resets, rate-limit texts, concurrency values and the
// idempotency keys of video requests.
import type { SiteProgress } from '@/sites/compileSite';
import { engineEnv } from './env';

const LABEL_PREFIXES = ['提交请求', '排队中', '生成中', '视频生成', '出图中', '参考生图', '正在下载', '处理中'];

export function progressLabel(event: Partial<SiteProgress> | null | undefined): string {
  const e = event ?? {};
  if (e.phase === 'download') return '正在下载…';
  if (e.phase === 'submit') return '提交请求';
  const p = (e as { progress?: unknown }).progress;
  if (typeof p === 'number' && Number.isFinite(p)) return `生成中 ${Math.min(100, Math.max(0, Math.round(p)))}%`;
  const message = typeof e.message === 'string' ? e.message.trim() : '';
  if (message && message.length <= 16 && LABEL_PREFIXES.some((w) => message.startsWith(w))) return message;
  return '生成中…';
}

export interface ShotBadge {
  kind: 'progress' | 'error' | 'warning';
  label: string;
  title?: string;
}

export function shotBadge(
  shot: { gridStatus?: string; status?: string; gridErr?: string; err?: string; lowConfidence?: boolean },
  progressText?: string | null,
): ShotBadge | null {
  if (progressText) return { kind: 'progress', label: progressText };
  if (shot.gridStatus === 'error' || shot.status === 'error') {
    const title = [shot.gridStatus === 'error' ? shot.gridErr : '', shot.status === 'error' ? shot.err : '']
      .map((t) => (typeof t === 'string' ? t.trim() : ''))
      .filter(Boolean)
      .join('；');
    return { kind: 'error', label: '生成失败', ...(title ? { title } : {}) };
  }
  if (shot.lowConfidence) return { kind: 'warning', label: '待确认' };
  return null;
}

/**
 * A run of the shot succeeded: an earlier failure of the other kind no longer
 * describes the shot (its badge would say 生成失败 over a finished result).
 */
export function clearEarlierFailure(shot: { gridStatus?: string; status?: string; gridErr?: string; err?: string }, succeeded: 'grid' | 'video'): void {
  if (succeeded === 'video' && shot.gridStatus === 'error') {
    shot.gridStatus = 'idle';
    shot.gridErr = '';
  }
  if (succeeded === 'grid' && shot.status === 'error') {
    shot.status = 'idle';
    shot.err = '';
  }
}

/** Error statuses go back to idle when a work is opened; answers whether anything changed. */
export function resetErrorStatuses(shots: Array<{ gridStatus?: string; status?: string }>): boolean {
  let changed = false;
  for (const s of shots) {
    if (s.gridStatus === 'error') {
      s.gridStatus = 'idle';
      changed = true;
    }
    if (s.status === 'error') {
      s.status = 'idle';
      changed = true;
    }
  }
  return changed;
}

const RATE_LIMIT = [/HTTP\s*429/i, /\b429\b/, /rate.?limit/i, /too many requests/i, /限流|请求过于频繁|请求太快/];

export function isRateLimited(text: string): boolean {
  return RATE_LIMIT.some((re) => re.test(text));
}

/** A batch concurrency: integers 1..20; a non-integer or non-positive value gives the default. */
export function clampConcurrency(value: unknown, fallback: number): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isInteger(n) || n <= 0) return fallback;
  return Math.min(20, n);
}

function randomHexKey(): string {
  const uuid = engineEnv().randomUUID();
  if (uuid) return uuid.replace(/-/g, '').toLowerCase().slice(0, 32);
  let out = engineEnv().now().toString(16);
  while (out.length < 32) out += Math.floor(engineEnv().random() * 16).toString(16);
  return out.slice(0, 32);
}

export function sanitizeIdempotencyKey(raw: string): string {
  const key = raw.trim().replace(/[^A-Za-z0-9._:-]/g, '-').slice(0, 128);
  return key || randomHexKey();
}

/** The caller's key, else "palvo-{batchId}-{shotId}" in a batch, else a random 32-digit hex key. */
export function videoIdempotencyKey(o: { idempotencyKey?: string; batchId?: string; shotId: string }): string {
  if (o.idempotencyKey) return sanitizeIdempotencyKey(o.idempotencyKey);
  if (o.batchId) return sanitizeIdempotencyKey(`palvo-${o.batchId}-${o.shotId}`);
  return randomHexKey();
}
