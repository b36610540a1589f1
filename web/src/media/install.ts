// Connects media generation to the modules that reach it through seams:
// the run log reads the sites store (secrets masked in run records), the
// asset library gets its run-log and prompt-template dialogs, image runs,
// batches and card tidying from the engine, and, under automation only, the
// engine's entry operations are exposed to end-to-end tests.
import { defineAsyncComponent } from 'vue';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { assetDialogs, setAssetImageEngine, setAssetTextRefiner } from '@/works/assets/assetSeams';
import { useProjectsStore } from '@/works/projectsStore';
import { completeAssetFields, generateAssetImage, generateShotGrid, generateShotVideo, type ImageOverrides } from './engine';
import { runBatch } from './runs/batchPool';
import { loadRunLog, setSiteSecretSource } from './runlog';
import { errorText } from '@/host';

/** The engine's operations on the open work, by shot or asset id; the work is saved afterwards. */
export const automationGeneration = {
  async generateShotGrid(shotId: string, overrides: ImageOverrides = {}) {
    const store = useProjectsStore();
    const work = store.current;
    const shot = work?.shots.find((s) => s.id === shotId);
    if (!work || !shot) return { ok: false, error: `no shot "${shotId}" in the open work` };
    const r = await generateShotGrid(shot, work, {}, overrides);
    await store.persist();
    return r;
  },
  async generateShotVideo(shotId: string) {
    const store = useProjectsStore();
    const work = store.current;
    const shot = work?.shots.find((s) => s.id === shotId);
    if (!work || !shot) return { ok: false, error: `no shot "${shotId}" in the open work` };
    const r = await generateShotVideo(shot, work);
    await store.persist();
    return r;
  },
  async generateAssetImage(assetId: string, overrides: ImageOverrides = {}) {
    const store = useProjectsStore();
    const work = store.current;
    const asset = work?.assets.find((a) => a.id === assetId);
    if (!work || !asset) return { ok: false, error: `no asset "${assetId}" in the open work` };
    try {
      await generateAssetImage(asset, work, overrides);
      return { ok: true, key: asset.imageKey };
    } catch (e) {
      return { ok: false, error: errorText(e) };
    } finally {
      await store.persist();
    }
  },
  /** Loads the run log as its dialog does; answers the count and the time taken in the page. */
  async loadRunLog(limit?: number) {
    const t = performance.now();
    const entries = await loadRunLog(limit);
    return { count: entries.length, ms: performance.now() - t };
  },
};

export function installMedia(): void {
  setSiteSecretSource({ store: () => useApiSitesStore() });
  assetDialogs.runLog.value = defineAsyncComponent(() => import('./runlog/RunLogModal.vue'));
  assetDialogs.templates.value = defineAsyncComponent(() => import('./assetPrompts/AssetPromptConfigModal.vue'));
  assetDialogs.modelBar.value = defineAsyncComponent(() => import('./components/AssetModelBar.vue'));
  setAssetImageEngine({
    generateAssetImage: (card, work, options, trigger, signal) => generateAssetImage(card, work, { ...options }, trigger, signal),
    runBatch: (items, worker, concurrency, stopped, key, stagger, hooks) => runBatch(items, worker, concurrency, stopped, key, stagger, hooks),
  });
  setAssetTextRefiner((card, options) => completeAssetFields(card, options));
  if (typeof window !== 'undefined' && typeof navigator !== 'undefined' && navigator.webdriver && window.__orvaAutomation) {
    window.__orvaAutomation.generation = automationGeneration;
  }
}
