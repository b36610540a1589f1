// What the active image and video models mean for the current shot: their
// capabilities (reloaded when the choice changes), the assets beyond their
// limits, the reference counts the model popover shows, and the state of
// the video prompt's time-line switch.
import { type ComputedRef, computed, ref, shallowRef, watch } from 'vue';
import { useConfigStore } from '@/shell/configStore';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { isComicRecord } from '@/records/projectRecord';
import { type ImageCapability, type VideoCapability, selectImageReferences, selectVideoReferences } from '@/media/compose';
import { loadImageCapability, loadVideoCapability } from '@/media/engine';
import { productTypeOfWork } from '@/media/engine/shared';
import { overLimitAssetIds } from './shotModes';
import { useScopeSettings } from './workspaceSettings';

export function useModelState(work: ComputedRef<ProjectRecord | null>, shot: ComputedRef<Shot | null>) {
  const config = useConfigStore();
  const scope = useScopeSettings();
  const image = shallowRef<ImageCapability | null>(null);
  const video = shallowRef<VideoCapability | null>(null);
  /** False until the capabilities of the active models are read (and while they are read again). */
  const loaded = ref(false);
  let ticket = 0;
  async function reload(): Promise<void> {
    const mine = ++ticket;
    loaded.value = false;
    const [i, v] = await Promise.all([loadImageCapability().catch(() => null), loadVideoCapability().catch(() => null)]);
    if (mine !== ticket) return;
    image.value = i;
    video.value = v;
    loaded.value = true;
  }
  watch(() => JSON.stringify(config.cfg.apiSites.activeModels ?? {}), () => void reload(), { immediate: true });

  const overLimitIds = computed(() => (work.value && shot.value ? overLimitAssetIds(work.value, shot.value, image.value, video.value, scope.videoScope.value) : []));

  // The video reference selection of the current shot (what the reference row
  // shows); without a video model every reference is listed, none sent.
  const videoPlan = computed(() => {
    const p = work.value;
    const s = shot.value;
    if (!p || !s) return null;
    const productType = productTypeOfWork(p);
    return selectVideoReferences({
      shot: s,
      assets: p.assets,
      capability: video.value,
      referenceAssetsEnabled: scope.videoScope.value.referenceAssets !== false,
      skipCharacterAssetImages: productType === 'palvo' && scope.textAnchor.value,
      productType,
    });
  });

  const refCounts = computed(() => {
    const p = work.value;
    const s = shot.value;
    if (!p || !s) return { imageTotal: 0, imageSent: null, videoSelected: null, videoTotal: 0 };
    const productType = productTypeOfWork(p);
    const img = selectImageReferences({ shot: s, assets: p.assets, capability: image.value, productType, ...(isComicRecord(p) ? {} : { maxAssets: 9 }) });
    const withMedia = img.allReferences.filter((r) => r.omittedReason !== 'no-media');
    const vid = video.value ? videoPlan.value : null;
    const vidOpen = vid ? vid.allReferences.filter((r) => r.omittedReason !== 'no-media' && r.omittedReason !== 'duplicate') : [];
    return {
      imageTotal: withMedia.length,
      imageSent: image.value ? img.selectedReferences.length : null,
      videoSelected: vid ? vid.selectedReferences.length : null,
      videoTotal: vidOpen.length,
    };
  });

  const timeline = computed(() => ({ on: config.cfg.videoTimelineToShotLabels, locked: video.value?.requireTimelineToShot === true }));

  return { image, video, loaded, overLimitIds, videoPlan, refCounts, timeline, reload };
}
