// Registers the settings centre's "cli" tab panel, loaded when first shown
// or when the settings centre opens.
import { registerSettingsPanel } from '@/shell/settings/settingsHooks';

export function installCli(): void {
  registerSettingsPanel('cli', () => import('./CliConfigPanel.vue'));
}
