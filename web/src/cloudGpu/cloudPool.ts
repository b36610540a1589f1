// The cloud pool as the ComfyUI job runner sees it (its cloud route): claims
// come from the pool store, and a claimed machine of the default image brings
// its management panel, which runs the job first when it can.
import type { CloudClaim, CloudPanel, CloudRoute, PanelJob } from '@/comfyui/cloudRoute';
import { ComfyUIError } from '@/comfyui/comfyClient';
import type { CloudGpuInstance } from './autodlClient';
import { useAutoDlStore } from './autodlStore';
import type * as PanelClient from './panelClient';

// The panel client (and the ComfyUI execution code it shares) loads with the first claim.
const panelClient = (): Promise<typeof PanelClient> => import('./panelClient');

const isCancel = (e: unknown): boolean =>
  (e instanceof ComfyUIError && e.kind === 'aborted') || (e instanceof Error && e.name === 'AbortError');

/** The panel of one claimed machine. */
export function panelOf(p: typeof PanelClient, address: string, machine: CloudGpuInstance | undefined): CloudPanel {
  const { ensurePanelComfyRunning, fetchGpuProfile, gpuContextFromAutoDl, mergeGpuContext, panelFree, tryPanelGenerate } = p;
  return {
    async run(job: PanelJob): Promise<string[] | null> {
      try {
        await ensurePanelComfyRunning(address, job.signal, job.onProgress);
        if (!job.busy) await panelFree(address, job.signal);
      } catch (e) {
        // Only a cancellation or a machine without a GPU stops the job here.
        if (isCancel(e) || (e instanceof Error && e.message.includes('无卡'))) throw e;
      }
      let accepted = false;
      try {
        return await tryPanelGenerate({
          panel: address,
          workflowId: job.workflowId,
          prompt: job.prompt,
          durationSeconds: job.durationSeconds,
          aspectRatio: job.aspectRatio,
          resolution: job.resolution,
          mediaFiles: job.mediaFiles,
          signal: job.signal,
          onProgress: job.onProgress,
          onPromptAccepted: (id) => {
            accepted = true;
            job.onPromptAccepted(id);
          },
        });
      } catch (e) {
        if (accepted || isCancel(e)) throw e;
        return null;
      }
    },
    async gpu(signal?: AbortSignal) {
      return mergeGpuContext(machine ? gpuContextFromAutoDl(machine) : undefined, await fetchGpuProfile(address, signal));
    },
    free: () => panelFree(address),
  };
}

export function cloudPoolRoute(): CloudRoute {
  const pool = () => useAutoDlStore();
  return {
    ensureLoaded: () => pool().ensureLoaded(),
    connected: () => pool().connected,
    hasInstances: () => pool().instances.length > 0,
    async claim(signal?: AbortSignal): Promise<CloudClaim | null> {
      const store = pool();
      const instance = await store.claimComfyInstance(signal);
      if (!instance) return null;
      const p = await panelClient();
      const machine = store.instances.find((i) => i.uuid === instance.autodlUuid);
      const address = p.resolvePanelAddress(instance, store.instances);
      return {
        instance,
        gpu: machine ? p.gpuContextFromAutoDl(machine) : {},
        panel: address ? panelOf(p, address, machine) : undefined,
      };
    },
    refresh: () => pool().refresh({ silent: true }),
    noteActivity: () => pool().noteActivity(),
  };
}
