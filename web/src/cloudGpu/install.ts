// Connects the cloud-GPU pool to the page: the ComfyUI job runner's cloud
// route, and the settings centre's "comfyui" tab (local servers, workflows
// and the cloud section), loaded when first shown or when the settings
// centre opens.
import { setCloudRoute } from '@/comfyui/cloudRoute';
import { registerSettingsPanel } from '@/shell/settings/settingsHooks';
import { cloudPoolRoute } from './cloudPool';

export function installCloudGpu(): void {
  setCloudRoute(cloudPoolRoute());
  registerSettingsPanel('comfyui', () => import('@/comfyui/ComfyUISettings.vue'));
}
