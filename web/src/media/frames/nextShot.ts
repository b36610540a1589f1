// A frame of one shot's video written as the next shot's grid image: the
// workspace's "current frame" button and the player's single and batch
// captures share this.
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { applyCapturedFrame } from '@/media/engine/frames';

/** The shot after `shotId` in `order` (the episode's shots, or the player's list); null at the end. */
export function nextShotOf<S extends { id: string }>(order: readonly S[], shotId: string): S | null {
  const at = order.findIndex((s) => s.id === shotId);
  return at >= 0 ? (order[at + 1] ?? null) : null;
}

/** The meta a captured frame carries: a whole picture taken from `sourceShotId`'s video, no asset strip. */
export function tailFrameMeta(sourceShotId: string): Record<string, unknown> {
  return { mode: 'tail_frame_capture', storyFrameScope: 'whole_image', sourceShotId, assetStripEnabled: false };
}

/**
 * Stores `png` as `target`'s new current grid image taken from `source`'s
 * video; answers the key. The caller saves the work.
 */
export function writeFrameToShot(work: ProjectRecord, source: Pick<Shot, 'id'>, target: Shot, png: Blob, onBump?: (key: string) => void): Promise<string> {
  return applyCapturedFrame(work, target, png, onBump, tailFrameMeta(source.id));
}
