// Registers ComfyUI as the runner of "_comfyui" models in media generation;
// the ComfyUI code loads on the first such job.
import { setComfyRunner } from '@/sites/generateMedia';
import type { RunComfyUIArgs } from './runComfyUI';

export function installComfyui(): void {
  setComfyRunner(async (options) => {
    const { runComfyUI } = await import('./runComfyUI');
    return runComfyUI({
      ...options,
      values: options.values as RunComfyUIArgs['values'],
      mediaFiles: options.mediaFiles as RunComfyUIArgs['mediaFiles'],
    });
  });
}
