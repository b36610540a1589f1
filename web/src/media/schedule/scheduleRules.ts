// The rules of scheduled video batches that the store, the dialog and the
// pipeline panel share: times and their texts, labels, which shots a run
// takes, which schedules are due or missed, and which errors are retried.
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { zeroPad } from '@/shell/text/digits';

export const TICK_MS = 10_000;
export const GRACE_MS = 300_000;
export const MAX_RETRY_ROUNDS = 10;


/** "svb_" + now in base 36 + "_" + six random base-36 characters. */
export function newScheduleId(nowMs: number, random: () => number = Math.random): string {
  const tail = Math.floor(random() * 36 ** 6).toString(36).padStart(6, '0').slice(-6);
  return `svb_${nowMs.toString(36)}_${tail}`;
}

/** The next multiple of 5 minutes at or after now + 30 minutes. */
export function defaultRunAt(nowMs: number): number {
  const step = 5 * 60_000;
  return Math.ceil((nowMs + 30 * 60_000) / step) * step;
}

/** Local "YYYY-MM-DDTHH:MM", as a date-time input expects. */
export function toInputValue(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())}T${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`;
}

/** Milliseconds of a text starting with "YYYY-MM-DDTHH:MM" (local time), else null. */
export function parseInputValue(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi] = m.slice(1).map(Number) as [number, number, number, number, number];
  const date = new Date(y, mo - 1, d, h, mi);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) return null;
  return date.getTime();
}

/** "今天 09:30", "明天 09:30", "12-14 09:30" or "2027-01-02 09:30"; an invalid time gives "". */
export function friendlyTime(t: number, nowMs: number): string {
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  const now = new Date(nowMs);
  const hm = `${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`;
  const sameDay = (a: Date, b: Date): boolean =>
    a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
  if (sameDay(d, now)) return `今天 ${hm}`;
  const tomorrow = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  if (sameDay(d, tomorrow)) return `明天 ${hm}`;
  const md = `${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())}`;
  return d.getFullYear() === now.getFullYear() ? `${md} ${hm}` : `${d.getFullYear()}-${md} ${hm}`;
}

export type StatusTone = 'run' | 'ok' | 'err' | 'warn' | '';
export interface StatusLabel {
  key: string;
  text: string;
  tone: StatusTone;
}

const STATUS_LABELS: Record<string, [string, StatusTone]> = {
  running: ['运行中', 'run'],
  done: ['已完成', 'ok'],
  failed: ['失败', 'err'],
  missed: ['已错过', 'warn'],
  stopped: ['已停止', 'warn'],
  skipped: ['已跳过', 'warn'],
};

export function statusLabel(s: ScheduledBatch, nowMs: number): StatusLabel {
  if (s.lastStatus) {
    const [text, tone] = STATUS_LABELS[s.lastStatus]!;
    return { key: s.lastStatus, text, tone };
  }
  if (!s.enabled) return { key: 'disabled', text: '已关闭', tone: '' };
  return s.runAt <= nowMs ? { key: 'due', text: '等待执行', tone: 'run' } : { key: 'pending', text: '待执行', tone: '' };
}

interface EpisodeLike {
  id: string;
  index: number;
  title?: string;
}

/** The named episodes' titles in episode order: up to three joined, more as "… 等 n 集", none found "n 集". */
export function episodeLabel(episodes: readonly EpisodeLike[] | undefined, ids: readonly string[]): string {
  const wanted = new Set(ids);
  const found = [...(episodes ?? [])]
    .filter((e) => wanted.has(e.id))
    .sort((a, b) => a.index - b.index)
    .map((e) => (e.title && e.title.trim()) || `第 ${e.index} 集`);
  if (found.length === 0) return `${ids.length} 集`;
  if (found.length <= 3) return found.join('、');
  return `${found.slice(0, 3).join('、')} 等 ${found.length} 集`;
}

interface ShotLike {
  id: string;
  episodeId?: string;
  content?: string;
  videoKey?: string;
  videoUrl?: string;
}

/** The shots a run takes for the episodes, each once, with a prompt; "todo" leaves out shots with video. */
export function selectShots<S extends ShotLike>(
  work: { shots: readonly S[]; episodes?: readonly EpisodeLike[] },
  episodeIds: readonly string[],
  scope: 'all' | 'todo',
): S[] {
  const episodes = [...(work.episodes ?? [])].sort((a, b) => a.index - b.index);
  const first = episodes[0]?.id;
  const seen = new Set<string>();
  const out: S[] = [];
  const take = (s: S): void => {
    if (seen.has(s.id)) return;
    seen.add(s.id);
    if (!(s.content ?? '').trim()) return;
    if (scope === 'todo' && (s.videoKey || s.videoUrl)) return;
    out.push(s);
  };
  if (episodes.length === 0) {
    work.shots.forEach(take);
    return out;
  }
  for (const ep of episodeIds) {
    for (const s of work.shots) if (s.episodeId === ep || (ep === first && !s.episodeId)) take(s);
  }
  return out;
}

/** Due = enabled and at or before now, earliest first; missed = due and over the grace period late; run = the first due one within it. */
export function dueSplit(schedules: readonly ScheduledBatch[], nowMs: number): {
  due: ScheduledBatch[];
  missed: ScheduledBatch[];
  run: ScheduledBatch | null;
} {
  const due = schedules.filter((s) => s.enabled && s.runAt <= nowMs).sort((a, b) => a.runAt - b.runAt);
  const missed = due.filter((s) => nowMs - s.runAt > GRACE_MS);
  return { due, missed, run: due.find((s) => nowMs - s.runAt <= GRACE_MS) ?? null };
}

const NOT_RETRYABLE =
  /密钥|api\s*key|401|403|未配置视频|未授权|无权限|余额|欠费|漫画产线|insufficient|balance|quota|billing|not priced|disabled on this gateway|policy|sensitive|content filter|invalid key|unauthorized|forbidden/i;

/** Whether a failed generation is worth another round; stops and account or content errors are not. */
export function isRetryableError(text: string): boolean {
  if (!text) return true;
  if (text.includes('已停止')) return false;
  return !NOT_RETRYABLE.test(text);
}

/** The wait before retry round r (from 1): 10 s doubling, at most 120 s. */
export function retryDelayMs(round: number): number {
  return Math.min(10_000 * 2 ** (round - 1), 120_000);
}

export interface RunCounts {
  stopped: boolean;
  ok: number;
  fail: number;
  rounds: number;
  notRetryable: number;
  saveFailed: number;
  skippedEpisodes: number;
  alreadyGenerating: number;
}

/** The status and message a finished run records. */
export function runOutcome(c: RunCounts): { status: 'stopped' | 'skipped' | 'failed' | 'done'; message: string } {
  const F = c.skippedEpisodes > 0 ? `；跳过 ${c.skippedEpisodes} 集（已有批量）` : '';
  const G = c.alreadyGenerating > 0 ? `；${c.alreadyGenerating} 镜已在生成中，未重复提交` : '';
  if (c.stopped) return { status: 'stopped', message: `已停止（成功 ${c.ok}，失败 ${c.fail}${F}${G}）` };
  if (c.ok + c.fail === 0 && c.skippedEpisodes > 0) return { status: 'skipped', message: '目标分集已有批量在跑，本次未执行' };
  if (c.fail > 0) {
    const N = c.rounds > 0 ? `（已重试 ${c.rounds} 轮）` : '';
    const X = c.notRetryable > 0 ? `；${c.notRetryable} 项为配置/权限错误，未重试` : '';
    const Y = c.saveFailed > 0 ? `；${c.saveFailed} 项已生成但保存失败` : '';
    return { status: 'failed', message: `成功 ${c.ok}，失败 ${c.fail}${N}${X}${Y}${F}${G}` };
  }
  const R = c.rounds > 0 ? `（重试 ${c.rounds} 轮后成功）` : '';
  return { status: 'done', message: `全部完成：${c.ok} 项${R}${F}${G}` };
}
