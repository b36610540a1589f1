// Which component shows each view, and the views that `#/harness/<name>`
// can mount alone under automation. A view that is not built yet is a
// placeholder; its owner replaces the one line.
import { type Component, defineAsyncComponent, shallowRef } from 'vue';
import CoverView from './launcher/CoverView.vue';
import LauncherView from './launcher/LauncherView.vue';
import SettingsCenterModal from './settings/SettingsCenterModal.vue';
import type { ViewName } from './viewRules';

const placeholder = () => import('./views/PlaceholderView.vue');

export interface ViewEntry {
  component: Component;
  /** The view's title, shown by placeholders. */
  title: string;
}

export const VIEWS: Record<ViewName, ViewEntry> = {
  launcher: { component: LauncherView, title: '创作中枢' },
  home: { component: defineAsyncComponent(() => import('@/works/views/HomeView.vue')), title: '我的项目' },
  episodes: { component: defineAsyncComponent(() => import('@/works/views/EpisodeHubView.vue')), title: '分集枢纽' },
  skill: { component: defineAsyncComponent(() => import('@/agent/views/SkillAutoView.vue')), title: 'Mirel助手' },
  coverstudio: { component: defineAsyncComponent(() => import('@/works/cover/CoverStudioView.vue')), title: '封面设计' },
  workspace: { component: defineAsyncComponent(() => import('@/media/workspace/WorkspaceView.vue')), title: '生产工作台' },
};

/** The project plan dialog, registered by its owner; the shell opens nothing until then. */
export const planModal = shallowRef<Component | null>(null);

// The shell's own views are in the main bundle already.
const harnessViews = new Map<string, () => Promise<{ default: Component }>>([
  ['launcher', async () => ({ default: LauncherView })],
  ['cover', async () => ({ default: CoverView })],
  ['settings', async () => ({ default: SettingsCenterModal })],
  ['select', () => import('./controls/PvSelectHarness.vue')],
  ['skill-manager', () => import('@/skills/SkillManagerHarness.vue')],
  ['visual-templates', () => import('@/employees/VisualTemplatesHarness.vue')],
  ['mention-editor', () => import('@/works/mentions/MentionEditorHarness.vue')],
  ['plugin-panel', () => import('@/agent/plugins/PluginPanelHarness.vue')],
  ['memory', () => import('@/agent/personal/MemoryModalHarness.vue')],
]);

/** Lets `#/harness/<name>` mount a view alone (automation only). */
export function registerHarnessView(name: string, load: () => Promise<{ default: Component }>): void {
  harnessViews.set(name, load);
}

export function harnessView(name: string): (() => Promise<{ default: Component }>) | undefined {
  return harnessViews.get(name);
}

export function harnessViewNames(): string[] {
  return [...harnessViews.keys()];
}
