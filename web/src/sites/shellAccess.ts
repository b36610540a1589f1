// Loads the API-site registry at page start and tells the shell which model
// kinds are ready (the settings button's warning).
import type { Pinia } from 'pinia';
import { useConfigStore } from '@/shell/configStore';
import { registerSettingsPanel } from '@/shell/settings/settingsHooks';
import { setModelReadiness } from '@/shell/sitesAccess';
import { checkModelReadiness, useApiSitesStore } from './apiSitesStore';

export async function initSitesForShell(pinia: Pinia): Promise<void> {
  const sites = useApiSitesStore(pinia);
  const config = useConfigStore(pinia);
  // The settings centre's "api" tab, loaded when first shown or when the settings centre opens.
  registerSettingsPanel('api', () => import('./ApiSiteSettings.vue'));
  setModelReadiness((kind) => checkModelReadiness(kind, sites.registry, config.cfg.apiSites).ok);
  await sites.init();
}
