// The values the workspace's model bar shows: for each parameter the one the
// next request of the current shot will carry (the grid and video scope's
// choice, else what generation falls back to), so a select is never blank
// while requests go out with a size or ratio the user cannot see. A change
// in the bar is stored in the scope, which generation reads.
import { type ComputedRef, type Ref, type ShallowRef, computed } from 'vue';
import { useConfigStore } from '@/shell/configStore';
import { isObject, trimmedText } from '@/shell/values';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { type ImageCapability, type VideoCapability, videoAspectRatio, videoDurationChoice } from '@/media/compose';
import { gridAspectRatio } from '@/media/engine';

export interface BarCapabilities {
  image: ShallowRef<ImageCapability | null>;
  video: ShallowRef<VideoCapability | null>;
  /** Whether the capabilities belong to the active models (read after every change of model). */
  loaded: Ref<boolean>;
}

export function useModelBarValues(work: ComputedRef<ProjectRecord | null>, shot: ComputedRef<Shot | null>, caps: BarCapabilities) {
  const config = useConfigStore();
  const sites = useApiSitesStore();
  const scope = (name: 'grid' | 'video'): Record<string, unknown> => {
    const s = config.cfg.apiSites.generationScopes[name];
    return isObject(s) ? s : {};
  };

  // Grid images: the scope's size, else the model's first; the ratio as generation picks it.
  const imageSize = computed(() => trimmedText(scope('grid').size) || caps.image.value?.sizes[0] || '');
  const imageAspectRatio = computed(() => {
    const p = work.value;
    const grid = scope('grid');
    return p ? gridAspectRatio(p, { ratio: trimmedText(grid.aspectRatio) }, grid, config.cfg.defaultAspectRatio) : trimmedText(grid.aspectRatio);
  });
  const imageQuality = computed(() => trimmedText(scope('grid').quality));
  const imageBackground = computed(() => trimmedText(scope('grid').background));

  // Video: the duration and resolution the request of the current shot takes (a narration
  // shot's slot decides its duration while the scope names none), and its ratio.
  const videoChoice = computed<{ duration?: number; resolution?: string; aspectRatio?: string }>(() => {
    const v = scope('video');
    const cap = caps.video.value;
    const p = work.value;
    const preferredDuration = typeof v.duration === 'number' && v.duration > 0 ? v.duration : undefined;
    const preferredResolution = trimmedText(v.resolution) || undefined;
    const preferredAspectRatio = trimmedText(v.aspectRatio) || undefined;
    if (!cap || !p) return { duration: preferredDuration, resolution: preferredResolution, aspectRatio: preferredAspectRatio };
    const aspectRatio = videoAspectRatio({ capability: cap, project: p, preferredAspectRatio, fallbackAspectRatio: config.cfg.defaultAspectRatio });
    try {
      const choice = videoDurationChoice({ shot: shot.value ?? {}, project: p, capability: cap, preferredDuration, preferredResolution });
      return { ...choice, aspectRatio };
    } catch {
      // A model without a valid duration/resolution pair: its requests are refused anyway.
      return { duration: preferredDuration, resolution: preferredResolution, aspectRatio };
    }
  });

  // Until the capabilities are read the values above are not yet generation's own, and the
  // bar would "correct" them into the scope (a longer duration, another ratio): nothing is stored then.
  const set = (name: 'grid' | 'video', field: string) => (value: unknown) => {
    if (caps.loaded.value) sites.setGenerationScope(name, { [field]: value });
  };

  return {
    imageSize,
    imageAspectRatio,
    imageQuality,
    imageBackground,
    videoDuration: computed(() => videoChoice.value.duration),
    videoResolution: computed(() => videoChoice.value.resolution ?? ''),
    videoAspectRatio: computed(() => videoChoice.value.aspectRatio ?? ''),
    setImageSize: set('grid', 'size'),
    setImageAspectRatio: set('grid', 'aspectRatio'),
    setImageQuality: set('grid', 'quality'),
    setImageBackground: set('grid', 'background'),
    setVideoDuration: set('video', 'duration'),
    setVideoResolution: set('video', 'resolution'),
    setVideoAspectRatio: set('video', 'aspectRatio'),
  };
}
