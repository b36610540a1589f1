// The views that `#/harness/<name>` mounts alone under automation, by name.
// They ship in one lazy chunk with the harness root, which the page loads
// only on that route; one chunk, rather than one per view, keeps the
// harness from splitting the chunks the page itself loads.
import type { Component } from 'vue';
import CoverView from '@/shell/launcher/CoverView.vue';
import LauncherView from '@/shell/launcher/LauncherView.vue';
import SettingsCenterModal from '@/shell/settings/SettingsCenterModal.vue';
import MediaComponentsHarness from './MediaComponentsHarness.vue';
import MemoryModalHarness from './MemoryModalHarness.vue';
import MentionEditorHarness from './MentionEditorHarness.vue';
import PluginPanelHarness from './PluginPanelHarness.vue';
import PvSelectHarness from './PvSelectHarness.vue';
import RunLogHarness from './RunLogHarness.vue';
import SkillManagerHarness from './SkillManagerHarness.vue';
import StyleLibraryHarness from './StyleLibraryHarness.vue';
import VisualTemplatesHarness from './VisualTemplatesHarness.vue';

const HARNESS_VIEWS = new Map<string, Component>([
  ['launcher', LauncherView],
  ['cover', CoverView],
  ['settings', SettingsCenterModal],
  ['select', PvSelectHarness],
  ['skill-manager', SkillManagerHarness],
  ['visual-templates', VisualTemplatesHarness],
  ['mention-editor', MentionEditorHarness],
  ['plugin-panel', PluginPanelHarness],
  ['memory', MemoryModalHarness],
  ['run-log', RunLogHarness],
  ['style-library', StyleLibraryHarness],
  ['media-components', MediaComponentsHarness],
]);

/** The view of that name, loaded as the root mounts it; undefined for a name the list lacks. */
export function harnessView(name: string): (() => Promise<{ default: Component }>) | undefined {
  const view = HARNESS_VIEWS.get(name);
  return view ? async () => ({ default: view }) : undefined;
}
