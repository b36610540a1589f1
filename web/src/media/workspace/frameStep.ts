// The video preview's one-frame steps and volume rules.
export const FRAME_STEP_S = 1 / 25;

/** The time one frame step away from `t`, kept within 0 and half a frame before the end. */
export function stepTime(t: number, direction: 1 | -1, duration: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration - FRAME_STEP_S / 2 : Infinity;
  return Math.max(0, Math.min(end, t + direction * FRAME_STEP_S));
}

/** The volume unmuting restores: the last one above zero, else 0.8. */
export function unmuteVolume(last: number): number {
  return last > 0 ? last : 0.8;
}
