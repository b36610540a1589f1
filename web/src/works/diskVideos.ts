// Re-attaching finished videos to their shots after the page lost track of
// them: from the generation run log, and from the video files on disk.
import { invoke } from '@/host';
import { loadRunLog } from '@/media/runlog';
import { isObject } from '@/shell/values';
import { type ProjectRecord, type Shot, isComicRecord, shotNumberOf } from '@/records/projectRecord';

/** The fields of a run-log entry that matter here. */
export interface RunLogEntry {
  kind?: string;
  status?: string;
  projectId?: string;
  shotId?: string;
  outputKey?: string;
  [key: string]: unknown;
}

export const RUN_LOG_LIMIT = 2000;

const hasText = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';

function outputKeyToMediaKey(outputKey: string): string {
  return outputKey
    .replace(/\\/g, '/')
    .trim()
    .replace(/^assets\//i, '')
    .replace(/^\/+/, '');
}

/** Attaches the run log's finished videos to shots that show none; answers how many. */
export async function applyRunLogVideos(
  record: ProjectRecord,
  entries: RunLogEntry[],
  exists: (key: string) => Promise<boolean> | boolean,
): Promise<number> {
  if (isComicRecord(record)) return 0;
  let attached = 0;
  for (const e of entries) {
    if (e.kind !== 'video' || e.status !== 'ok' || e.projectId !== record.id || !e.shotId || !e.outputKey) continue;
    const shot = record.shots.find((s) => s.id === e.shotId);
    if (!shot || hasText(shot.videoKey) || hasText(shot.videoUrl)) continue;
    const key = outputKeyToMediaKey(String(e.outputKey));
    if (!key || !(await exists(key))) continue;
    shot.videoKey = key;
    shot.videoUrl = '';
    shot.status = 'done';
    shot.err = '';
    const hist = Array.isArray(shot.videoHist) ? shot.videoHist : [];
    if (!hist.some((h) => isObject(h) && h.key === key)) hist.unshift({ key });
    shot.videoHist = hist;
    attached++;
  }
  return attached;
}

/** Runs the newest run-log entries over the record; 0 when the log cannot be read. */
export async function reconcileVideosFromRunLog(record: ProjectRecord, folder: string): Promise<number> {
  let entries: RunLogEntry[];
  try {
    entries = (await loadRunLog(RUN_LOG_LIMIT)) as unknown as RunLogEntry[];
  } catch {
    return 0;
  }
  if (entries.length === 0) return 0;
  const known = new Map<string, Promise<boolean>>();
  const exists = (key: string): Promise<boolean> => {
    let p = known.get(key);
    if (!p) {
      p = invoke('fs_exists', { root: folder, rel: `assets/${key}` }).catch(() => false);
      known.set(key, p);
    }
    return p;
  };
  return applyRunLogVideos(record, entries, exists);
}

/** The episode number of a shot: its episode's index, else the first episode's, else 1. */
export function episodeNumberOf(record: ProjectRecord, shot: Pick<Shot, 'episodeId'>): number {
  const episodes = record.episodes ?? [];
  const own = shot.episodeId ? episodes.find((e) => e.id === shot.episodeId) : undefined;
  const index = own?.index ?? episodes[0]?.index;
  return typeof index === 'number' && index > 0 ? index : 1;
}

const VIDEO_NAME = /^第(\d+)集\/视频\/镜(\d+)_(\d+)\.mp4$/i;

/**
 * Gives shots that show no video the newest file on disk that their own
 * history names (matched by episode and shot number); answers how many.
 */
export async function attachDiskVideos(record: ProjectRecord, folder: string): Promise<number> {
  if (isComicRecord(record)) return 0;
  const numbers = new Set<number>([1]);
  for (const e of record.episodes ?? []) if (Number.isInteger(e.index) && e.index > 0) numbers.add(e.index);
  const onDisk = new Set<string>();
  for (const n of numbers) {
    try {
      const entries = await invoke('fs_list_dir', {
        root: folder,
        rel: `assets/第${n}集/视频`,
      });
      for (const f of entries) if (!f.is_dir && /\.mp4$/i.test(f.name)) onDisk.add(`第${n}集/视频/${f.name}`);
    } catch {
      // No video folder for this episode.
    }
  }
  if (onDisk.size === 0) return 0;
  let attached = 0;
  for (const shot of record.shots) {
    if (hasText(shot.videoKey) || hasText(shot.videoUrl)) continue;
    const hist = Array.isArray(shot.videoHist) ? shot.videoHist : [];
    if (hist.length === 0) continue;
    const number = Math.max(1, shotNumberOf(shot));
    const ep = episodeNumberOf(record, shot);
    let best: { key: string; seq: number } | null = null;
    for (const h of hist) {
      if (!isObject(h) || typeof h.key !== 'string') continue;
      const key = h.key.replace(/\\/g, '/');
      const m = VIDEO_NAME.exec(key);
      if (!m || !onDisk.has(key) || Number(m[1]) !== ep || Number(m[2]) !== number) continue;
      const seq = Number(m[3]);
      if (!best || seq > best.seq) best = { key, seq };
    }
    if (!best) continue;
    shot.videoKey = best.key;
    shot.videoUrl = '';
    shot.status = 'done';
    shot.err = '';
    attached++;
  }
  return attached;
}
