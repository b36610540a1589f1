// The one door to rented cloud GPUs for the ComfyUI store and job runner.
// Until the cloud pool exists, every answer is "no cloud".
import type { ComfyUIInstance } from './comfyuiStorage';
import type { GpuContext } from './resolveModels';

export interface CloudClaim {
  instance: ComfyUIInstance;
  gpu: GpuContext;
}

export interface CloudRoute {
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
