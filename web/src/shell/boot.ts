// The page's start: the boot steps that run before the root component is
// mounted, and the steps that run once it is. Each list holds one line per
// step; a neighbour whose part is not built yet leaves `run` null and the
// step is skipped with a console note. A failing boot step ends the boot
// sequence; the page is mounted all the same.
import type { Pinia } from 'pinia';
import { registerCliPanel } from '@/cli/shellAccess';
import { bootAssetTemplates } from '@/media/assetTemplates';
import { initSitesForShell } from '@/sites/shellAccess';
import { useAutoDlStore } from '@/autodl/autodlStore';
import { initExternalRoots } from './externalRoots';
import { startScheduledBatches, stopScheduledBatches } from '@/media/schedule/installScheduledBatches';
import { useAnnouncementsStore } from './announcements/announcements';
import { installCloseGuard } from './closeGuard';
import { applyCompactionThreshold } from '@/agent/compaction/settings';
import { installSessions } from '@/agent/sessions/install';
import { installChatAgent } from '@/agent/loop/install';
import { useConfigStore } from './configStore';
import { migrateLocalProjects } from './migration';
import { applyTheme } from './settings/themes';
import { autoUpdateQvPack, checkForUpdate } from './updates/updater';

export interface BootStep {
  name: string;
  run: ((pinia: Pinia) => unknown | Promise<unknown>) | null;
  /** A mounted step's undoing, run when the root component unmounts. */
  stop?: () => void;
}

export const BOOT_STEPS: BootStep[] = [
  { name: '配置', run: (pinia) => useConfigStore(pinia).init() },
  { name: 'API 站点', run: (pinia) => initSitesForShell(pinia) },
  { name: 'CLI 平台', run: () => registerCliPanel() },
  { name: '外部作品目录', run: () => initExternalRoots() },
  { name: '主题', run: (pinia) => applyTheme(useConfigStore(pinia).cfg.theme) },
  {
    name: '上下文压缩',
    run: (pinia) => {
      const cfg = useConfigStore(pinia).cfg;
      applyCompactionThreshold(cfg.compactionEnabled, cfg.compactionThresholdPercent);
    },
  },
  { name: '资产出图模版', run: () => bootAssetTemplates() },
  { name: '本地项目迁移', run: () => migrateLocalProjects() },
  // Starts loading the session list (not awaited) and registers its seams.
  { name: '会话记录', run: (pinia) => installSessions(pinia) },
  { name: '对话代理', run: (pinia) => installChatAgent(pinia) },
];

/** Steps of the mounted root component, in order; a failure of one is logged and the next runs. */
export const MOUNT_STEPS: BootStep[] = [
  { name: '定时批次', run: () => startScheduledBatches(), stop: () => stopScheduledBatches() },
  { name: '关闭守卫', run: () => installCloseGuard() },
  // The first refresh; App opens the panel once the cover is gone.
  { name: '公告', run: (pinia) => useAnnouncementsStore(pinia).refresh() },
];

/** Steps started later, after a delay in milliseconds; failures are ignored. */
export const DELAYED_STEPS: Array<BootStep & { delayMs: number }> = [
  { name: '静默检查更新', delayMs: 4000, run: () => checkForUpdate({ silent: true }) },
  { name: 'QV 包更新', delayMs: 6500, run: () => autoUpdateQvPack() },
  // A bound cloud-GPU account starts its idle shutdown without waiting for a job.
  { name: '云卡', delayMs: 3000, run: (pinia) => useAutoDlStore(pinia).ensureLoaded() },
];

function skip(step: BootStep): void {
  console.info(`[boot] 跳过未接入的步骤：${step.name}`);
}

/** Runs the boot steps in order; answers the name of the step that failed, or null. */
export async function runBoot(pinia: Pinia, steps: readonly BootStep[] = BOOT_STEPS): Promise<string | null> {
  for (const step of steps) {
    if (!step.run) {
      skip(step);
      continue;
    }
    try {
      await step.run(pinia);
    } catch (err) {
      console.error(`[boot] ${step.name} 失败，后续步骤已跳过：`, err);
      return step.name;
    }
  }
  return null;
}

/** Runs the mounted steps and schedules the delayed ones; answers a function that cancels the timers. */
export async function runMountSteps(pinia: Pinia): Promise<() => void> {
  const started: BootStep[] = [];
  for (const step of MOUNT_STEPS) {
    if (!step.run) {
      skip(step);
      continue;
    }
    try {
      await step.run(pinia);
      started.push(step);
    } catch (err) {
      console.error(`[boot] ${step.name} 失败：`, err);
    }
  }
  const timers = DELAYED_STEPS.map((step) =>
    setTimeout(() => {
      if (!step.run) return skip(step);
      Promise.resolve()
        .then(() => step.run!(pinia))
        .catch(() => {});
    }, step.delayMs),
  );
  return () => {
    timers.forEach(clearTimeout);
    for (const step of started.reverse()) {
      try {
        step.stop?.();
      } catch (err) {
        console.error(`[boot] ${step.name} 停止失败：`, err);
      }
    }
  };
}
