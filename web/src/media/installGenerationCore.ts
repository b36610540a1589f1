// Connects the run log, the style library and the narration rules to the
// modules that reach them through seams: the sites store (secrets masked in
// run records), the plan's style lists, the asset library's run-log dialog,
// and the harness views of the two dialogs.
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { setSiteSecretSource } from './runlog';

export function installGenerationCore(): void {
  setSiteSecretSource({ store: () => useApiSitesStore() });
}
