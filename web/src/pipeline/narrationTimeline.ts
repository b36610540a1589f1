// A narration shot's timeline window and the check the narration line's
// stages and exports rely on: the windows run from 0 without gaps or
// overlaps, and the last ends within one slot of the subtitles' end.
import { isObject } from '@/shell/values';
import type { Shot } from '@/records/projectRecord';

export interface ShotNarration {
  cueIds: string[];
  timelineStartMs: number;
  timelineEndMs: number;
  targetDurationMs: number;
  voiceText: string;
  unitIds?: string[];
  unitText?: string;
}

export type NarrationShot = Shot & { narration: ShotNarration };

export function hasNarration(shot: unknown): shot is NarrationShot {
  return isObject(shot) && isObject(shot.narration);
}

/** The problems of a narration timeline, in shot order; empty when valid. */
export function validateNarrationShots(shots: Shot[], totalMs?: number): string[] {
  if (!Array.isArray(shots) || shots.length === 0) return ['解说项目没有任何镜头'];
  const ordered = [...shots].sort((a, b) => a.index - b.index);
  const problems: string[] = [];
  let prevEnd: number | null = null;
  let first = true;
  let slot = 0;
  for (const s of ordered) {
    if (!hasNarration(s)) {
      problems.push(`镜 ${s.index} 缺少解说时间窗元数据`);
      continue;
    }
    const { timelineStartMs: start, timelineEndMs: end, targetDurationMs: target } = s.narration;
    if (first) {
      if (start !== 0) problems.push(`第一镜起点不是 0（实际 ${start}ms）`);
      slot = target;
      first = false;
    } else if (prevEnd !== null && start !== prevEnd) {
      problems.push(`镜 ${s.index} 起点 ${start}ms 与上一镜结束 ${prevEnd}ms 不连续`);
    }
    if (!(end > start)) problems.push(`镜 ${s.index} 时间窗非法：${start} → ${end}`);
    if (target !== end - start) problems.push(`镜 ${s.index} 占位时长 ${target}ms 与时间窗不一致`);
    prevEnd = end;
  }
  if (typeof totalMs === 'number' && Number.isFinite(totalMs) && prevEnd !== null) {
    if (prevEnd < totalMs) problems.push(`镜头总时长 ${prevEnd}ms 小于字幕总长 ${totalMs}ms`);
    else if (slot > 0 && prevEnd - totalMs >= slot) problems.push(`镜头总时长 ${prevEnd}ms 超出字幕总长 ${totalMs}ms 超过一槽（${slot}ms）`);
  }
  return problems;
}
