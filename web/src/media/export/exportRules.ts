// What the editor-draft export dialog shows and checks, as pure functions of
// the work: the shots it takes, media counts, the effective draft name, the
// narration audio line, times and the progress percentage.
import { audioMismatchWarning } from '@/media/jianying';
import { planOf, type PlanHolder } from '@/records/workPlan';
import type { Shot } from '@/records/projectRecord';

export interface DialogWork extends PlanHolder {
  id: string;
  name?: string;
  shots: Shot[];
  episodes?: Array<{ id: string; index: number; title?: string }>;
  currentEpisodeId?: string;
}

interface NarrationInfo {
  sourceFileName?: string;
  cueCount?: number;
  audioFileName?: string;
  audioDurationMs?: number;
  timelineEndMs?: number;
}

export const isNarrationWork = (w: DialogWork): boolean => planOf(w)?.sourceKind === 'narration';

export function narrationOf(w: DialogWork): NarrationInfo {
  const n = planOf(w)?.narration;
  return n && typeof n === 'object' ? (n as NarrationInfo) : {};
}

export function currentEpisode(w: DialogWork): { id: string; index: number; label: string } | null {
  const ep = (w.episodes ?? []).find((e) => e.id === w.currentEpisodeId);
  return ep ? { id: ep.id, index: ep.index, label: `第${ep.index}集` } : null;
}

/** The episode's shots, plus those without an episode when it is the first one. */
export function shotsOfEpisodeId(w: DialogWork, episodeId: string): Shot[] {
  const first = [...(w.episodes ?? [])].sort((a, b) => a.index - b.index)[0]?.id;
  return w.shots.filter((s) => s.episodeId === episodeId || (!s.episodeId && episodeId === first));
}

export type ExportScope = 'episode' | 'all';

export function shotsToExport(w: DialogWork, scope: ExportScope): Shot[] {
  if (isNarrationWork(w)) return w.shots;
  const ep = currentEpisode(w);
  if (scope === 'episode') return ep ? shotsOfEpisodeId(w, ep.id) : [];
  return w.shots;
}

export const hasMedia = (s: Shot): boolean => !!(s.videoKey || s.videoUrl || s.gridKey);
export const isStill = (s: Shot): boolean => !!s.gridKey && !s.videoKey && !s.videoUrl;

export interface MediaCounts {
  total: number;
  missing: Shot[];
  stills: number;
}

export function mediaCounts(shots: readonly Shot[]): MediaCounts {
  return { total: shots.length, missing: shots.filter((s) => !hasMedia(s)), stills: shots.filter(isStill).length };
}

/** The shot numbers of the first 20 shots. */
export const shotNumbers = (shots: readonly Shot[]): string =>
  shots
    .slice(0, 20)
    .map((s) => String(s.epIndex ?? s.index))
    .join('、');

/** The draft name with "_第N集" in episode scope (forbidden characters made "_"), else the name trimmed. */
export function effectiveDraftName(w: DialogWork, name: string, scope: ExportScope): string {
  const trimmed = name.trim();
  const ep = currentEpisode(w);
  if (isNarrationWork(w) || scope !== 'episode' || !ep) return trimmed;
  return trimmed + '_' + ep.label.replace(/[\\/:*?"<>|]/g, '_');
}

/** "1:05.0" with whole minutes, else "4.2s". */
export function timeText(ms: number): string {
  const s = Math.max(0, ms) / 1000;
  const m = Math.floor(s / 60);
  if (m > 0) return `${m}:${(s - m * 60).toFixed(1).padStart(4, '0')}`;
  return `${s.toFixed(1)}s`;
}

export function progressPercent(done: number, total: number): number {
  if (!total) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

export interface AudioInfo {
  fileName: string;
  durationMs: number;
  difference: string;
  warning: string | undefined;
}

/** The narration's voice-over against its timeline, when both are known. */
export function audioInfo(w: DialogWork): AudioInfo | null {
  const n = narrationOf(w);
  if (!isNarrationWork(w) || !n.audioFileName || typeof n.audioDurationMs !== 'number') return null;
  const timeline = typeof n.timelineEndMs === 'number' ? n.timelineEndMs : 0;
  const d = Math.round(n.audioDurationMs - timeline);
  return {
    fileName: n.audioFileName,
    durationMs: n.audioDurationMs,
    difference: `${(Math.abs(d) / 1000).toFixed(1)}s，音频更${d >= 0 ? '长' : '短'}`,
    warning: audioMismatchWarning(n.audioDurationMs, timeline),
  };
}
