// Registers the settings centre's "cli" tab panel, loaded when first shown.
import { defineAsyncComponent } from 'vue';
import { settingsHooks } from '@/shell/settings/settingsHooks';

export function registerCliPanel(): void {
  settingsHooks.panels = { ...settingsHooks.panels, cli: defineAsyncComponent(() => import('./CliConfigPanel.vue')) };
}
