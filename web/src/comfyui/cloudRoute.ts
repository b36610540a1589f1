// The one door to rented cloud GPUs for the ComfyUI store and job runner.
// The cloud pool installs its route at page start; until then (and in tests
// that install none) every answer is "no cloud".
import type { ComfyUIInstance } from './comfyuiStorage';
import type { ComfyProgress, MediaFile } from './executeComfyUI';
import type { GpuContext } from './resolveModels';

export interface CloudClaim {
  instance: ComfyUIInstance;
  gpu: GpuContext;
  /** The management panel of the claimed machine's image, when it has one. */
  panel?: CloudPanel;
}

export interface PanelJob {
  workflowId: string;
  prompt?: string;
  durationSeconds?: number;
  aspectRatio?: string;
  resolution?: string;
  mediaFiles?: readonly MediaFile[];
  signal?: AbortSignal;
  onProgress?: (p: ComfyProgress) => void;
  onPromptAccepted: (promptId: string) => void;
  /** Whether the instance already runs a submitted job (then memory is not freed first). */
  busy: boolean;
}

export interface CloudPanel {
  /**
   * The job through the panel's own workflow, or null when the panel path
   * gives nothing and the job goes to ComfyUI directly. Fails only when the
   * job must not fall back (cancelled, no GPU, or already accepted).
   */
  run(job: PanelJob): Promise<string[] | null>;
  /** The GPU of the direct path: the machine's entry merged with the panel's report. */
  gpu(signal?: AbortSignal): Promise<GpuContext | undefined>;
  /** Frees the GPU's memory; never fails. */
  free(): Promise<void>;
}

export interface CloudRoute {
  /** Loads the pool once (reads the stored token). */
  ensureLoaded(): Promise<void>;
  /** Whether a cloud-GPU account is connected. */
  connected(): boolean;
  /** Whether the connected account lists any instances. */
  hasInstances(): boolean;
  /** Claims a running cloud instance for one job, or null. */
  claim(signal?: AbortSignal): Promise<CloudClaim | null>;
  /** Refreshes the cloud list quietly. */
  refresh(signal?: AbortSignal): Promise<void>;
  /** Told whenever a job counter of a cloud instance changes. */
  noteActivity(instanceId: string): void;
}

const NO_CLOUD: CloudRoute = {
  ensureLoaded: async () => {},
  connected: () => false,
  hasInstances: () => false,
  claim: async () => null,
  refresh: async () => {},
  noteActivity: () => {},
};

let route: CloudRoute = NO_CLOUD;

export function cloudRoute(): CloudRoute {
  return route;
}

/** Installs the cloud pool's route (null restores "no cloud"). */
export function setCloudRoute(next: CloudRoute | null): void {
  route = next ?? NO_CLOUD;
}
