// Narration shots: subtitle cues packed into fixed-length time slots, one
// shot per slot, each carrying its slot's window and the voice text it covers.
import { planOf, type PlanHolder, type WorkPlan } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import { emptyShot, type Shot } from '@/records/projectRecord';
import { type NarrationShot, type ShotNarration, hasNarration } from '@/pipeline/narrationTimeline';
import { zeroPad } from '@/shell/text/digits';

export interface NarrationCue {
  id: string;
  startMs: number;
  endMs: number;
  text: string;
}

export interface NarrationUnit {
  id: string;
  timelineStartMs: number;
  timelineEndMs: number;
  text: string;
}

export interface NarrationReadiness {
  sourceReady: boolean;
  assetsReady: boolean;
  promptBundleReady: boolean;
  sourceHash?: string;
  updatedAt: number;
}

export const NARRATION_FOLDER = '02_编辑部/05_解说分镜';
export const NARRATION_LIST_FILE = '旁白分镜清单.md';
export const NARRATION_CUE_FILE = '字幕cue清单.json';

const NO_CUES_TEXT = '解说装箱需要至少一条字幕';
const TAIL_JOIN_MS = 3000;

/** "{seconds}秒" to the nearest tenth (negative values count as 0). */
export function durationLabel(ms: number): string {
  const tenths = Math.round(Math.max(0, Number(ms) || 0) / 100);
  return `${tenths % 10 === 0 ? tenths / 10 : (tenths / 10).toFixed(1)}秒`;
}

function hash12(sourceHash: string): string {
  const hex = String(sourceHash ?? '').replace(/[^0-9a-fA-F]/g, '').slice(0, 12);
  return hex || 'unknown';
}

export function narrationShotId(sourceHash: string, slot: number): string {
  return `nar-${hash12(sourceHash)}-${zeroPad(slot, 4)}`;
}

/** The slot that overlaps a span most (the first on ties), or -1 without positive overlap. */
function bestSlot(slots: Array<[number, number]>, start: number, end: number): number {
  let best = -1;
  let most = 0;
  slots.forEach(([a, b], i) => {
    const overlap = Math.min(b, end) - Math.max(a, start);
    if (overlap > most) {
      most = overlap;
      best = i;
    }
  });
  return best;
}

export function packNarrationShots(
  cues: NarrationCue[],
  o: { slotDurationSec: number; sourceHash: string; units?: NarrationUnit[]; now?: number },
): NarrationShot[] {
  if (!Array.isArray(cues) || cues.length === 0) throw new Error(NO_CUES_TEXT);
  const slotMs = Math.round(Number(o.slotDurationSec) * 1000);
  if (!Number.isFinite(slotMs) || slotMs <= 0 || !Number.isFinite(Number(o.slotDurationSec))) {
    throw new Error(`解说装箱需要有效的单镜时长（秒），收到：${String(o.slotDurationSec)}`);
  }
  const sorted = [...cues].sort((a, b) => a.startMs - b.startMs);
  const end = sorted[sorted.length - 1]!.endMs;
  const full = Math.floor(end / slotMs);
  const slots: Array<[number, number]> = [];
  for (let i = 0; i < full; i++) slots.push([i * slotMs, (i + 1) * slotMs]);
  if (slots.length === 0) slots.push([0, end]);
  else {
    const rest = end - full * slotMs;
    if (rest > 0 && rest <= TAIL_JOIN_MS) slots[slots.length - 1]![1] = end;
    else if (rest > 0) slots.push([full * slotMs, end]);
  }
  const cuesOf: NarrationCue[][] = slots.map(() => []);
  for (const c of sorted) {
    const i = bestSlot(slots, c.startMs, c.endMs);
    if (i >= 0) cuesOf[i]!.push(c);
  }
  const unitsOf: NarrationUnit[][] = slots.map(() => []);
  for (const u of o.units ?? []) {
    if (!Number.isFinite(u?.timelineStartMs) || !Number.isFinite(u?.timelineEndMs)) continue;
    const i = bestSlot(slots, u.timelineStartMs, u.timelineEndMs);
    if (i >= 0) unitsOf[i]!.push(u);
  }
  const createdAt = o.now ?? Date.now();
  return slots.map(([start, stop], i) => {
    const voiceText = cuesOf[i]!.map((c) => c.text).join('\n');
    const narration: ShotNarration = {
      cueIds: cuesOf[i]!.map((c) => c.id),
      timelineStartMs: start,
      timelineEndMs: stop,
      targetDurationMs: stop - start,
      voiceText,
    };
    if (unitsOf[i]!.length) {
      narration.unitIds = unitsOf[i]!.map((u) => u.id);
      narration.unitText = unitsOf[i]!.map((u) => u.text).join('\n');
    }
    return {
      ...emptyShot(i + 1, 'ui'),
      id: narrationShotId(o.sourceHash, i + 1),
      createdAt,
      duration: durationLabel(stop - start),
      scriptContent: voiceText,
      narration,
    };
  });
}

export function isNarrationWork(work: PlanHolder | null | undefined): boolean {
  return planOf(work)?.sourceKind === 'narration';
}

/** The shots with narration data, by index. */
export function narrationShots(work: { shots?: Shot[] } | null | undefined): NarrationShot[] {
  return (work?.shots ?? []).filter(hasNarration).sort((a, b) => a.index - b.index);
}

export function narrationReadiness(plan: WorkPlan | null | undefined, now: number): NarrationReadiness {
  const hash = isObject(plan?.narration) && typeof plan!.narration.sourceHash === 'string' ? plan!.narration.sourceHash : '';
  return {
    sourceReady: plan?.sourceKind === 'narration' && isObject(plan.narration),
    assetsReady: false,
    promptBundleReady: false,
    ...(hash ? { sourceHash: hash } : {}),
    updatedAt: now,
  };
}

export function narrationReadyForPrompts(r: Pick<NarrationReadiness, 'sourceReady' | 'assetsReady'> | null | undefined): boolean {
  return !!r?.sourceReady && !!r.assetsReady;
}

/** The allowed duration closest to the target (the shorter one on a tie); nothing without one. */
export function nearestAllowedDuration(target: number, allowed: readonly number[]): number | undefined {
  let best: number | undefined;
  for (const d of allowed) {
    if (!(d > 0) || !Number.isFinite(d)) continue;
    if (best === undefined || Math.abs(d - target) < Math.abs(best - target) || (Math.abs(d - target) === Math.abs(best - target) && d < best)) best = d;
  }
  return best;
}
