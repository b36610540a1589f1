// Registers the projects store and the media storage as the shell's road to
// works (restore, the one-time migration, the image viewer, navigation),
// and the project plan dialog.
import type { Pinia } from 'pinia';
import { defineAsyncComponent } from 'vue';
import { planModal } from '@/shell/viewRegistry';
import { setProjectsAccess } from '@/shell/projectsAccess';
import { blobGet, blobUrl } from './media/mediaStorage';
import { useProjectsStore } from './projectsStore';

export function installWorksAccess(pinia: Pinia): void {
  const projects = useProjectsStore(pinia);
  setProjectsAccess({
    current: () => projects.current,
    open: (id) => projects.open(id),
    closeCurrent: () => projects.closeCurrent(),
    restore: () => projects.restore(),
    setCurrentEpisode: (id) => {
      projects.setCurrentEpisode(id);
    },
    blobGet,
    blobUrl,
  });
  // The project plan dialog the shell opens for a work without a plan.
  planModal.value = defineAsyncComponent(() => import('./plan/ProjectPlanModal.vue'));
}
