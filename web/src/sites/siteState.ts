// The API sites' registry and settings as the page holds them, for code that
// runs sites outside the settings view (media generation, text models).
import type { ApiSitesConfig } from '@/shell/appConfig';
import type { SiteRegistry } from './siteRegistry';

export interface SiteState {
  registry: SiteRegistry;
  config: ApiSitesConfig;
}

/** Where a caller reads the state (tests give their own). */
export type SiteStateResolver = () => Promise<SiteState | null | undefined> | SiteState | null | undefined;

/** Loads the site store and the configuration on first use; any failure gives none. */
export async function loadPageSiteState(): Promise<SiteState | null> {
  try {
    const [{ useApiSitesStore }, { useConfigStore }] = await Promise.all([import('./apiSitesStore'), import('@/shell/configStore')]);
    const sites = useApiSitesStore();
    const config = useConfigStore();
    if (!sites.ready) await sites.init();
    return { registry: sites.registry, config: config.cfg.apiSites };
  } catch {
    return null;
  }
}
