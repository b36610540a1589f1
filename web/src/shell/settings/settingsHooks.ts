// What the settings centre asks of parts that register themselves at page
// start: the tab panels of the API sites, ComfyUI and the command-line
// platforms, the model readiness of the environment check, and the update
// check. A part that has not registered leaves its place with a notice.
import { type Component, defineAsyncComponent, shallowReactive } from 'vue';
import type { ModelKind } from '@/shell/sitesAccess';

export interface ModelStatus {
  /** "未选择模型", "模型已失效" or vendor " / " model. */
  label: string;
  ready: boolean;
  message: string;
}

export type UpdateOutcome = { kind: 'found'; version: string } | { kind: 'none' };

export type SettingsPanelKey = 'api' | 'comfyui' | 'cli';

export const settingsHooks = shallowReactive<{
  panels: Partial<Record<SettingsPanelKey, Component>>;
  modelStatus: ((kind: ModelKind) => ModelStatus) | null;
  /** Runs the update check; rejects with its failure. */
  checkForUpdate: (() => Promise<UpdateOutcome>) | null;
}>({ panels: {}, modelStatus: null, checkForUpdate: null });

const panelLoaders = new Map<SettingsPanelKey, () => Promise<unknown>>();

/** Registers a tab panel whose code is loaded when first shown (or preloaded). */
export function registerSettingsPanel(key: SettingsPanelKey, load: () => Promise<{ default: Component }>): void {
  panelLoaders.set(key, load);
  settingsHooks.panels = { ...settingsHooks.panels, [key]: defineAsyncComponent(load) };
}

/**
 * Starts loading every registered panel's code, so the first visit of a tab
 * draws at once instead of first fetching and compiling its part of the page.
 */
export function preloadSettingsPanels(): void {
  for (const load of panelLoaders.values()) void load().catch(() => undefined);
}
