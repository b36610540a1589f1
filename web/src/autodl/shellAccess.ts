// Connects the cloud-GPU pool to the page: the ComfyUI job runner's cloud
// route, and the settings centre's "comfyui" tab (local servers, workflows
// and the cloud section), loaded when first shown.
import { defineAsyncComponent } from 'vue';
import { setCloudRoute } from '@/comfyui/cloudRoute';
import { settingsHooks } from '@/shell/settings/settingsHooks';
import { cloudPoolRoute } from './cloudPool';

export function installCloudGpus(): void {
  setCloudRoute(cloudPoolRoute());
  settingsHooks.panels = { ...settingsHooks.panels, comfyui: defineAsyncComponent(() => import('@/comfyui/ComfyUISettings.vue')) };
}
