// Connects the run log and the style library to the modules that reach them
// through seams: the sites store (secrets masked in run records), the asset
// library's run-log dialog, and the harness views of the two dialogs.
import { defineAsyncComponent } from 'vue';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { registerHarnessView } from '@/shell/viewRegistry';
import { assetDialogs } from '@/works/assets/assetSeams';
import { setSiteSecretSource } from './runlog';

export function installGenerationCore(): void {
  setSiteSecretSource({ store: () => useApiSitesStore() });
  assetDialogs.runLog.value = defineAsyncComponent(() => import('./runlog/RunLogModal.vue'));
  registerHarnessView('run-log', () => import('./runlog/RunLogHarness.vue'));
  registerHarnessView('style-library', () => import('./styles/StyleLibraryHarness.vue'));
  registerHarnessView('media-components', () => import('./components/MediaComponentsHarness.vue'));
}
