// Registers the projects store and the media storage as the shell's road to
// works (restore, the one-time migration, the image viewer, navigation),
// the project plan dialog and the asset library's import dialog.
import type { Pinia } from 'pinia';
import { defineAsyncComponent } from 'vue';
import { planModal } from '@/shell/viewRegistry';
import { setProjectsAccess } from '@/shell/projectsAccess';
import { blobGet, blobUrl } from './media/mediaStorage';
import { useProjectsStore } from './projectsStore';
import { assetDialogs } from './assets/assetSeams';

export function installWorks(pinia: Pinia): void {
  const works = useProjectsStore(pinia);
  setProjectsAccess({
    current: () => works.current,
    open: (id) => works.open(id),
    closeCurrent: () => works.closeCurrent(),
    restore: () => works.restore(),
    setCurrentEpisode: (id) => {
      works.setCurrentEpisode(id);
    },
    setPlan: (plan) => works.setPlan(plan),
    lastSaveError: (id) => works.getLastPersistError(id),
    blobGet,
    blobUrl,
  });
  // The project plan dialog the shell opens for a work without a plan.
  planModal.value = defineAsyncComponent(() => import('./plan/ProjectPlanModal.vue'));
  // The asset library's "导入资产" dialog.
  assetDialogs.importer.value = defineAsyncComponent(() => import('./assetImport/AssetImportModal.vue'));
}
