// Connects the generation engine to the views that reach it through seams
// (the asset library's image runs, batches and card tidying) and, under
// automation only, exposes its three entry operations to end-to-end tests.
import { setAssetImageEngine, setAssetTextRefiner } from '@/works/assets/assetSeams';
import { useProjectsStore } from '@/works/projectsStore';
import { completeAssetFields, generateAssetImage, generateShotGrid, generateShotVideo, type ImageOverrides } from './engine';
import { runBatch } from './runs/batchPool';
import { loadRunLog } from './runlog';
import { errorText } from '@/host';

/** The engine's operations on the open work, by shot or asset id; the work is saved afterwards. */
export const automationGeneration = {
  async generateShotGrid(shotId: string, overrides: ImageOverrides = {}) {
    const store = useProjectsStore();
    const project = store.current;
    const shot = project?.shots.find((s) => s.id === shotId);
    if (!project || !shot) return { ok: false, error: `no shot "${shotId}" in the open work` };
    const r = await generateShotGrid(shot, project, {}, overrides);
    await store.persist();
    return r;
  },
  async generateShotVideo(shotId: string) {
    const store = useProjectsStore();
    const project = store.current;
    const shot = project?.shots.find((s) => s.id === shotId);
    if (!project || !shot) return { ok: false, error: `no shot "${shotId}" in the open work` };
    const r = await generateShotVideo(shot, project);
    await store.persist();
    return r;
  },
  async generateAssetImage(assetId: string, overrides: ImageOverrides = {}) {
    const store = useProjectsStore();
    const project = store.current;
    const asset = project?.assets.find((a) => a.id === assetId);
    if (!project || !asset) return { ok: false, error: `no asset "${assetId}" in the open work` };
    try {
      await generateAssetImage(asset, project, overrides);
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

export function installGenerationEngine(): void {
  setAssetImageEngine({
    generateAssetImage: (card, work, options, trigger, signal) => generateAssetImage(card, work, { ...options }, trigger, signal),
    runBatch: (items, worker, concurrency, stopped, key, stagger, hooks) => runBatch(items, worker, concurrency, stopped, key, stagger, hooks),
  });
  setAssetTextRefiner((card, options) => completeAssetFields(card, options));
  if (typeof window !== 'undefined' && typeof navigator !== 'undefined' && navigator.webdriver && window.__orvaAutomation) {
    window.__orvaAutomation.generation = automationGeneration;
  }
}
