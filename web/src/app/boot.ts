// The page's start, as lists in the order they run: the folders' installs
// (each folder that hooks itself into the page does so through its
// install.ts), the boot steps that run before the root component is
// mounted, and the steps that run once it is. Each list holds one line per
// entry; a boot step whose part is not built yet leaves `run` null and is
// skipped with a console note. A failing boot step ends the boot sequence;
// the page is mounted all the same.
import type { Pinia } from 'pinia';
import { installAgent } from '@/agent/install';
import { installChatAgent } from '@/agent/loop/install';
import { installSessions } from '@/agent/sessions/install';
import { applyCompactionThreshold } from '@/agent/compaction/settings';
import { installCloudGpu } from '@/cloudGpu/install';
import { useAutoDlStore } from '@/cloudGpu/autodlStore';
import { installCli } from '@/cli/install';
import { installComfyui } from '@/comfyui/install';
import { bootAssetTemplates } from '@/media/assetTemplates';
import { installMedia } from '@/media/install';
import { startScheduledBatches, stopScheduledBatches } from '@/media/schedule/install';
import { useAnnouncementsStore } from '@/shell/announcements/announcements';
import { installCloseGuard } from '@/shell/closeGuard';
import { useConfigStore } from '@/shell/configStore';
import { initExternalRoots } from '@/shell/externalRoots';
import { migrateLocalProjects } from '@/shell/migration';
import { applyTheme } from '@/shell/settings/themes';
import { autoUpdateQvPack, checkForUpdate } from '@/shell/updates/updater';
import { installSites } from '@/sites/install';
import { installWorks } from '@/works/install';

/**
 * The folders' installs that run once the store container exists, before the
 * boot steps. The sites, the command-line platforms, the agent's sessions and
 * chat, and the scheduled batches install as the boot steps and mounted step
 * named after them below.
 */
export const INSTALLS: ReadonlyArray<(pinia: Pinia) => void> = [installAgent, installMedia, installWorks, installComfyui, installCloudGpu];

export interface BootStep {
  name: string;
  run: ((pinia: Pinia) => unknown | Promise<unknown>) | null;
  /** A mounted step's undoing, run when the root component unmounts. */
  stop?: () => void;
}

export const BOOT_STEPS: BootStep[] = [
  { name: '配置', run: (pinia) => useConfigStore(pinia).init() },
  { name: 'API 站点', run: (pinia) => installSites(pinia) },
  { name: 'CLI 平台', run: () => installCli() },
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
