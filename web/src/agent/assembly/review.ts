// The review gate's hooks: when a verdict is decided without asking, and what
// a verdict does (the pending review stage, and a failed artifact moved aside
// into "outputs/.废弃").
import { invoke } from '@/host';
import type { AutoReviewInput, AutoVerdict } from '../tools/ask';
import { relativeInside } from '../loop/rollback';
import { zeroPad } from '@/shell/text/digits';

export const DISCARD_FOLDER = 'outputs/.废弃';

export function autoReviewDecision(
  input: AutoReviewInput,
  o: { pipelineMode: string; execMode: string; minScore?: number },
): AutoVerdict {
  const manual = (o.pipelineMode === 'off' || o.pipelineMode === 'edit' || !o.pipelineMode) && o.execMode !== 'full';
  if (manual) return null;
  if (input.score === null || !Number.isFinite(input.score)) return 'fail';
  return input.score >= (o.minScore ?? 80) ? 'pass' : 'fail';
}


/** "YYYYMMDD-HHMMSS_" + the artifact's own file name, in local time. */
export function discardName(artifact: string, now: Date): string {
  const base = artifact.replace(/\\/g, '/').split('/').pop() ?? artifact;
  const stamp = `${now.getFullYear()}${zeroPad(now.getMonth() + 1)}${zeroPad(now.getDate())}-${zeroPad(now.getHours())}${zeroPad(now.getMinutes())}${zeroPad(now.getSeconds())}`;
  return `${stamp}_${base}`;
}

/** Moves a failed artifact into the discard folder of the working root; failures are ignored. */
export async function discardArtifact(root: string, artifact: string, now: Date = new Date()): Promise<string | null> {
  const rel = relativeInside(root, artifact);
  if (!root || !rel) return null;
  const target = `${DISCARD_FOLDER}/${discardName(rel, now)}`;
  try {
    await invoke('fs_ensure_dir', { root, rel: DISCARD_FOLDER });
    await invoke('fs_rename', { root, fromRel: rel, toRel: target });
    return target;
  } catch {
    return null;
  }
}
