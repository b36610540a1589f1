// The cover's two stacked video layers: which clip each layer holds and
// which layer shows. When the shown layer ends, the other one plays and the
// ended one is loaded with the clip after the one now playing.
export const COVER_CLIPS: readonly string[] = ['/cover/01.mp4', '/cover/02.mp4'];

export interface LayerState {
  /** Clip index per layer (A, B). */
  clips: [number, number];
  /** The visible layer: 0 for A, 1 for B. */
  shown: 0 | 1;
}

export const initialLayers = (): LayerState => ({ clips: [0, Math.min(1, COVER_CLIPS.length - 1)], shown: 0 });

/** The state after the shown layer ended; null with a single clip (the layer just loops). */
export function afterEnded(state: LayerState, clipCount = COVER_CLIPS.length): LayerState | null {
  if (clipCount < 2) return null;
  const next: 0 | 1 = state.shown === 0 ? 1 : 0;
  const playing = state.clips[next];
  const clips: [number, number] = [...state.clips];
  clips[state.shown] = (playing + 1) % clipCount;
  return { clips, shown: next };
}
