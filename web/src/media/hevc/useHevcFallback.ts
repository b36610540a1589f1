// The view binding: while both a <video> and its overlay <canvas> are
// rendered, one fallback attachment watches them; it goes when either does
// or the view unmounts.
import { type Ref, onBeforeUnmount, watch } from 'vue';
import { type AttachOptions, attachHevcFallback } from './attach';

export function useHevcFallback(
  video: Ref<HTMLVideoElement | null | undefined>,
  canvas: Ref<HTMLCanvasElement | null | undefined>,
  o: AttachOptions = {},
): void {
  let detach: (() => void) | null = null;
  const stop = (): void => {
    detach?.();
    detach = null;
  };
  watch(
    [video, canvas],
    ([v, c], old) => {
      if (old && v === old[0] && c === old[1] && detach) return;
      stop();
      if (v && c) detach = attachHevcFallback(v, c, o);
    },
    { flush: 'post', immediate: true },
  );
  onBeforeUnmount(stop);
}
