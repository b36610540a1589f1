// Registers the settings centre's "cli" tab panel, loaded when first shown
// or when the settings centre opens.
import { registerSettingsPanel } from '@/shell/settings/settingsHooks';

export function registerCliPanel(): void {
  registerSettingsPanel('cli', () => import('./CliConfigPanel.vue'));
}
