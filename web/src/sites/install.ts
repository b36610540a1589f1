// Loads the API-site registry at page start and tells the shell which model
// kinds are ready (the settings button's warning), what the environment
// check shows of the active models, and the secret status the chat agent
// follows.
import type { Pinia } from 'pinia';
import { useConfigStore } from '@/shell/configStore';
import { registerSettingsPanel, settingsHooks } from '@/shell/settings/settingsHooks';
import { setModelReadiness, setSecretStatusSource } from '@/shell/sitesAccess';
import { activeModelStatus, checkModelReadiness, useApiSitesStore } from './apiSitesStore';

export async function installSites(pinia: Pinia): Promise<void> {
  const sites = useApiSitesStore(pinia);
  const config = useConfigStore(pinia);
  // The settings centre's "api" tab, loaded when first shown or when the settings centre opens.
  registerSettingsPanel('api', () => import('./ApiSiteSettings.vue'));
  setModelReadiness((kind) => checkModelReadiness(kind, sites.registry, config.cfg.apiSites).ok);
  settingsHooks.modelStatus = (kind) => activeModelStatus(kind, sites.registry, config.cfg.apiSites);
  setSecretStatusSource(() => sites.secretStatus);
  await sites.init();
}
