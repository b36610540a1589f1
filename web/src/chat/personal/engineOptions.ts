// The text models the evolve panel offers: every text model of the enabled
// API sites, the active one preselected when it is valid, else the first
// configured site's first model.
import { type ComputedRef, computed } from 'vue';
import { textModelOptions } from '@/sites/modelLists';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import { useConfigStore } from '@/shell/configStore';

export interface EngineOption {
  key: string;
  siteId: string;
  modelName: string;
  label: string;
  configured: boolean;
  active: boolean;
}

export function useEngineOptions(): ComputedRef<EngineOption[]> {
  const sites = useApiSitesStore();
  const config = useConfigStore();
  return computed(() => {
    const active = config.cfg.apiSites.activeModels.text as { siteId?: string; modelName?: string } | undefined;
    return textModelOptions(sites.registry, config.cfg.apiSites).map((o) => ({
      key: `${o.siteId}::${o.modelName}`,
      siteId: o.siteId,
      modelName: o.modelName,
      label: o.label,
      configured: o.configured !== false,
      active: !!active && active.siteId === o.siteId && active.modelName === o.modelName,
    }));
  });
}

export function pickEngine(options: readonly EngineOption[]): EngineOption | undefined {
  // With nothing configured the first model stays chosen, so the shown choice is the one that runs.
  return options.find((o) => o.active && o.configured) ?? options.find((o) => o.configured) ?? options[0];
}
