// Which component shows each view. A view that is not built yet is a
// placeholder; its owner replaces the one line.
import { type Component, defineAsyncComponent } from 'vue';
import LauncherView from '@/shell/launcher/LauncherView.vue';
import type { ViewName } from './viewRules';

export interface ViewEntry {
  component: Component;
  /** The view's title, shown by placeholders. */
  title: string;
}

export const VIEWS: Record<ViewName, ViewEntry> = {
  launcher: { component: LauncherView, title: '创作中枢' },
  home: { component: defineAsyncComponent(() => import('@/works/views/HomeView.vue')), title: '我的项目' },
  episodes: { component: defineAsyncComponent(() => import('@/works/views/EpisodeHubView.vue')), title: '分集枢纽' },
  skill: { component: defineAsyncComponent(() => import('@/chat/views/SkillAutoView.vue')), title: 'Mirel助手' },
  coverstudio: { component: defineAsyncComponent(() => import('@/works/cover/CoverStudioView.vue')), title: '封面设计' },
  workspace: { component: defineAsyncComponent(() => import('@/media/workspace/WorkspaceView.vue')), title: '生产工作台' },
};
