// The views that `#/harness/<name>` mounts alone under automation, by name.
// The shell's own views are in the main bundle already; the others load as
// chunks of their own.
import type { Component } from 'vue';
import CoverView from '@/shell/launcher/CoverView.vue';
import LauncherView from '@/shell/launcher/LauncherView.vue';
import SettingsCenterModal from '@/shell/settings/SettingsCenterModal.vue';

const HARNESS_VIEWS = new Map<string, () => Promise<{ default: Component }>>([
  ['launcher', async () => ({ default: LauncherView })],
  ['cover', async () => ({ default: CoverView })],
  ['settings', async () => ({ default: SettingsCenterModal })],
  ['select', () => import('./PvSelectHarness.vue')],
  ['skill-manager', () => import('./SkillManagerHarness.vue')],
  ['visual-templates', () => import('./VisualTemplatesHarness.vue')],
  ['mention-editor', () => import('./MentionEditorHarness.vue')],
  ['plugin-panel', () => import('./PluginPanelHarness.vue')],
  ['memory', () => import('./MemoryModalHarness.vue')],
  ['run-log', () => import('./RunLogHarness.vue')],
  ['style-library', () => import('./StyleLibraryHarness.vue')],
  ['media-components', () => import('./MediaComponentsHarness.vue')],
]);

export function harnessView(name: string): (() => Promise<{ default: Component }>) | undefined {
  return HARNESS_VIEWS.get(name);
}
