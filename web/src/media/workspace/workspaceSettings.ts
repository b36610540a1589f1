// The workspace's own settings: panel states and output counts in local
// storage, and the generation scope fields (compose size, concurrency, the
// character text anchor) in the API-site configuration.
import { computed, ref, type Ref } from 'vue';
import { useConfigStore } from '@/shell/configStore';
import { isObject } from '@/shell/values';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { clampConcurrency } from '@/media/engine';
import { COMPOSE_TIERS, UPSCALE_SIZES, generateCountOf, upscaleSettings } from '@/media/runs';

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage unavailable: the choice lasts for this session only.
  }
}

/**
 * A collapsed flag (`ws.leftCollapsed`…), stored as "1" (collapsed) or "0".
 * A first visit shows the panel: the shot's assets are part of the main path.
 */
export function useCollapsed(key: string): Ref<boolean> {
  const state = ref(read(key) === '1');
  return computed({
    get: () => state.value,
    set: (v: boolean) => {
      state.value = v;
      write(key, v ? '1' : '0');
    },
  });
}

/** The per-shot output counts and the upscale settings, kept in local storage. */
export function useRunSettings() {
  const imageCount = ref(generateCountOf('image'));
  const videoCount = ref(generateCountOf('video'));
  const upscale = ref(upscaleSettings());
  const setCount = (kind: 'image' | 'video', n: number): void => {
    const v = Math.min(4, Math.max(1, Math.trunc(n) || 1));
    (kind === 'image' ? imageCount : videoCount).value = v;
    write(kind === 'image' ? 'ws.imageGenerateCount' : 'ws.videoGenerateCount', String(v));
  };
  const setUpscale = (size: string, accelerate: boolean): void => {
    const s = (UPSCALE_SIZES as readonly string[]).includes(size) ? size : '1080p';
    upscale.value = { size: s, accelerate };
    write('ws.upscaleResolution', s);
    write('ws.upscaleAccelerate', accelerate ? 'true' : 'false');
  };
  return { imageCount, videoCount, upscale, setCount, setUpscale };
}

/** The grid and video scope fields the workspace edits; writes are saved shortly after. */
export function useScopeSettings() {
  const config = useConfigStore();
  const sites = useApiSitesStore();
  const scope = (name: 'grid' | 'video'): Record<string, unknown> => {
    const s = config.cfg.apiSites.generationScopes[name];
    return isObject(s) ? s : {};
  };
  const composeTier = computed(() => {
    const t = String(scope('grid').composeTier ?? '').toUpperCase();
    return COMPOSE_TIERS.includes(t) ? t : '2K';
  });
  const gridConcurrency = computed(() => clampConcurrency(scope('grid').concurrency, 6));
  const videoConcurrency = computed(() => clampConcurrency(scope('video').concurrency, 5));
  const textAnchor = computed(() => scope('video').characterTextAnchor === true);
  const videoScope = computed(() => scope('video'));
  return {
    composeTier,
    gridConcurrency,
    videoConcurrency,
    textAnchor,
    videoScope,
    setComposeTier: (t: string) => sites.setGenerationScope('grid', { composeTier: t }),
    setConcurrency: (name: 'grid' | 'video', n: number) => sites.setGenerationScope(name, { concurrency: clampConcurrency(n, name === 'grid' ? 6 : 5) }),
    setTextAnchor: (on: boolean) => sites.setGenerationScope('video', { characterTextAnchor: on }),
  };
}
