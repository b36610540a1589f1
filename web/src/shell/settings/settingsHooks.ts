// What the settings centre asks of parts that register themselves at page
// start: the tab panels of the API sites, ComfyUI and the command-line
// platforms, the model readiness of the environment check, and the update
// check. A part that has not registered leaves its place with a notice.
import { type Component, shallowReactive } from 'vue';
import type { ModelKind } from '@/shell/sitesAccess';

export interface ModelStatus {
  /** "未选择模型", "模型已失效" or vendor " / " model. */
  label: string;
  ready: boolean;
  message: string;
}

export type UpdateOutcome = { kind: 'found'; version: string } | { kind: 'none' };

export const settingsHooks = shallowReactive<{
  panels: Partial<Record<'api' | 'comfyui' | 'cli', Component>>;
  modelStatus: ((kind: ModelKind) => ModelStatus) | null;
  /** Runs the update check; rejects with its failure. */
  checkForUpdate: (() => Promise<UpdateOutcome>) | null;
}>({ panels: {}, modelStatus: null, checkForUpdate: null });
