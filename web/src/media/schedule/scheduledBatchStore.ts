// The store of scheduled video batches: the schedules kept in the
// configuration, the ten-second tick that runs a due one or marks late ones
// missed, recovery of runs cut off by closing the program, and the system
// keep-awake while a run is active or any schedule waits.
import { defineStore } from 'pinia';
import { computed, ref, watch } from 'vue';
import { invoke, isDesktopHost, errorText } from '@/host';
import type { ScheduledBatch } from '@/shell/scheduledBatches';
import { useConfigStore } from '@/shell/configStore';
import { notify } from '@/shell/toasts';
import { TICK_MS, dueSplit, newScheduleId } from './scheduleRules';

export const INTERRUPTED_TEXT = '上次运行中断（软件已关闭）';
export const MISSED_TEXT = '到点时软件未运行，已错过（不自动补跑，避免意外扣费）';
export const PAST_TIME_TEXT = '这个时间已经过了，请重新安排一条';

export interface ActiveRun {
  projectId: string;
  projectName: string;
  episodeId: string;
  done: number;
  total: number;
}

/** What a run reports back to the store while it works. */
export interface RunControl {
  /** The schedule's own stop request. */
  stopRequested(): boolean;
  setActive(active: ActiveRun | null): void;
  /** Raised when the run starts producing (the shell then shows the workspace). */
  launched(): void;
}

/** Runs the work part of a schedule; answers the recorded status and message, or throws. */
export type ScheduleRunner = (
  schedule: ScheduledBatch,
  control: RunControl,
) => Promise<{ status: 'done' | 'failed' | 'stopped' | 'skipped'; message: string }>;

export interface ScheduleEnv {
  now(): number;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  keepAwake(enabled: boolean): Promise<unknown>;
  runner: ScheduleRunner;
  /** Resets the "pending" shots of runs cut off earlier; work id → episode ids (empty: all). */
  cleanInterrupted?(interrupted: Map<string, Set<string>>): void;
}

const OUTCOME_TOAST: Record<string, [string, string]> = {
  stopped: ['定时任务已停止：', 'warn'],
  skipped: ['定时任务跳过：', 'warn'],
  failed: ['定时任务结束：', 'warn'],
  done: ['定时任务完成：', 'ok'],
};

const noRunner: ScheduleRunner = async () => {
  throw new Error('定时任务执行器未就绪');
};

let env: ScheduleEnv = {
  now: () => Date.now(),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
  keepAwake: (enabled) => (isDesktopHost() ? invoke('set_schedule_keep_awake', { enabled }) : Promise.resolve()),
  runner: noRunner,
};

/** Replaces parts of the store's surroundings (the app's runner at start, tests' clock). */
export function configureScheduledBatch(next: Partial<ScheduleEnv>): void {
  env = { ...env, ...next };
}

/** The store's clock (the dialog checks times against it). */
export function scheduleNow(): number {
  return env.now();
}

export const useScheduledBatchStore = defineStore('scheduledBatch', () => {
  const config = useConfigStore();
  const nowMs = ref(env.now());
  const running = ref(false);
  const active = ref<ActiveRun | null>(null);
  const launchToken = ref(0);
  const openModalRequest = ref(0);
  /** The last request the workspace answered (a request made before it first showed still counts). */
  const openModalHandled = ref(0);
  const schedules = computed<ScheduledBatch[]>(() => config.cfg.scheduledVideoBatches ?? []);
  let stopRequested = false;
  let timer: unknown = null;
  let tickBusy = false;
  const interrupted = new Map<string, Set<string>>();

  function save(list: ScheduledBatch[]): void {
    config.apply({ scheduledVideoBatches: list });
    config.saveLocal();
  }
  function update(id: string, patch: (s: ScheduledBatch) => ScheduledBatch): void {
    save(schedules.value.map((s) => (s.id === id ? patch({ ...s }) : s)));
  }
  const withoutLast = (s: ScheduledBatch): ScheduledBatch => {
    delete s.lastStatus;
    delete s.lastMessage;
    return s;
  };

  // Keep-awake follows "a run is active or a schedule waits", sent on every change.
  const wantAwake = computed(() => running.value || schedules.value.some((s) => s.enabled));
  const sendAwake = (on: boolean): void => void env.keepAwake(on).catch(() => undefined);
  const stopWatch = watch(wantAwake, sendAwake, { immediate: true, flush: 'sync' });

  function addSchedule(input: {
    runAt: number;
    projectId: string;
    projectName: string;
    episodeIds: string[];
    scope: string;
  }): ScheduledBatch | null {
    const now = env.now();
    const episodeIds = [...new Set(input.episodeIds.map((e) => e.trim()).filter(Boolean))];
    const projectId = input.projectId.trim();
    if (!projectId || episodeIds.length === 0 || !Number.isFinite(input.runAt) || input.runAt <= now + 1000) return null;
    const record: ScheduledBatch = {
      id: newScheduleId(now),
      runAt: Math.round(input.runAt),
      projectId,
      projectName: input.projectName.trim(),
      episodeIds,
      scope: input.scope === 'all' ? 'all' : 'todo',
      enabled: true,
      createdAt: now,
    };
    save([...schedules.value, record]);
    return record;
  }

  function removeSchedule(id: string): void {
    save(schedules.value.filter((s) => s.id !== id));
  }

  function setEnabled(id: string, enabled: boolean): boolean {
    const s = schedules.value.find((x) => x.id === id);
    if (!s) return false;
    if (enabled && s.runAt <= env.now()) {
      notify(PAST_TIME_TEXT, 'warn');
      return false;
    }
    update(id, (r) => (enabled ? withoutLast({ ...r, enabled }) : { ...r, enabled }));
    return true;
  }

  function nextForProject(projectId: string): ScheduledBatch | null {
    const later = schedules.value.filter((s) => s.enabled && s.projectId === projectId && s.runAt > nowMs.value);
    return later.sort((a, b) => a.runAt - b.runAt)[0] ?? null;
  }

  function requestOpenModal(): void {
    openModalRequest.value += 1;
  }

  function requestStop(): void {
    if (!running.value) return;
    stopRequested = true;
    notify('已请求停止定时任务：当前在途任务完成后不再派发 / 重试', 'info');
  }

  async function runSchedule(id: string): Promise<void> {
    const s = schedules.value.find((x) => x.id === id);
    if (!s) return;
    running.value = true;
    stopRequested = false;
    update(id, (r) => ({ ...r, enabled: false, lastStatus: 'running', lastRunAt: env.now(), lastMessage: '' }));
    try {
      const outcome = await env.runner(s, {
        stopRequested: () => stopRequested,
        setActive: (a) => (active.value = a),
        launched: () => (launchToken.value += 1),
      });
      update(id, (r) => ({ ...r, lastStatus: outcome.status, lastMessage: outcome.message }));
      const [prefix, tone] = OUTCOME_TOAST[outcome.status]!;
      notify(prefix + outcome.message, tone);
    } catch (e) {
      const message = errorText(e);
      update(id, (r) => ({ ...r, lastStatus: 'failed', lastMessage: message }));
      notify(`定时任务失败：${message}`, 'err');
    } finally {
      running.value = false;
      stopRequested = false;
      active.value = null;
      save(schedules.value);
    }
  }

  async function retrySchedule(id: string): Promise<void> {
    if (running.value) {
      notify('已有定时任务正在运行，稍后再补跑', 'warn');
      return;
    }
    if (!schedules.value.some((s) => s.id === id)) return;
    update(id, (r) => withoutLast({ ...r, runAt: env.now(), enabled: false }));
    await runSchedule(id);
  }

  async function tick(): Promise<void> {
    nowMs.value = env.now();
    if (tickBusy || running.value) return;
    const { missed, run } = dueSplit(schedules.value, nowMs.value);
    if (missed.length === 0 && !run) return;
    tickBusy = true;
    try {
      if (missed.length > 0) {
        const ids = new Set(missed.map((m) => m.id));
        save(
          schedules.value.map((s) =>
            ids.has(s.id) ? { ...s, enabled: false, lastStatus: 'missed', lastMessage: MISSED_TEXT } : s,
          ),
        );
        for (const m of missed) {
          notify(`定时任务「${m.projectName || m.projectId}」已错过（超过 5 分钟宽限），请重新安排`, 'warn');
        }
      }
      if (run) await runSchedule(run.id);
    } finally {
      tickBusy = false;
    }
  }

  function init(): void {
    if (timer !== null) return;
    nowMs.value = env.now();
    let changed = false;
    const remember = (s: ScheduledBatch): void => {
      const set = interrupted.get(s.projectId) ?? new Set<string>();
      s.episodeIds.forEach((e) => set.add(e));
      interrupted.set(s.projectId, set);
    };
    const list = schedules.value.map((s) => {
      if (s.lastStatus === 'running') {
        changed = true;
        const r: ScheduledBatch = { ...s, lastStatus: 'failed', enabled: false, lastMessage: INTERRUPTED_TEXT };
        remember(r);
        return r;
      }
      if (s.lastStatus === 'failed' && (s.lastMessage ?? '').includes('上次运行中断')) remember(s);
      return s;
    });
    if (changed) save(list);
    env.cleanInterrupted?.(interrupted);
    timer = env.setInterval(() => void tick(), TICK_MS);
  }

  function dispose(): void {
    if (timer !== null) env.clearInterval(timer);
    timer = null;
    stopWatch();
    sendAwake(false);
  }

  return {
    nowMs,
    running,
    active,
    launchToken,
    openModalRequest,
    openModalHandled,
    schedules,
    interrupted,
    addSchedule,
    removeSchedule,
    setEnabled,
    nextForProject,
    requestOpenModal,
    requestStop,
    retrySchedule,
    tick,
    init,
    dispose,
  };
});
