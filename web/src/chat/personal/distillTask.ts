// The page-wide distillation task of the evolve panel: one at a time for
// every department. Starting a new one or clearing it aborts the previous
// run, whose late answer is then ignored. The task outlives the panel, so a
// user may leave while it runs and review the result later.
import { reactive } from 'vue';
import {
  type DepartmentId,
  type DistillProgress,
  type FeedRecord,
  department,
  distillDepartment,
  isAbortError,
  readExperience,
} from '@/skills/experience';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';

export interface DistillEngine {
  siteId: string;
  modelName: string;
  label: string;
}

export type DistillState = 'idle' | 'running' | 'done' | 'error';

export interface DistillTask {
  state: DistillState;
  progress: DistillProgress | null;
  deptId: DepartmentId | null;
  deptName: string;
  feeds: FeedRecord[];
  engine: DistillEngine | null;
  skill: string;
  result: string;
  oldExp: string;
  error: string;
}

const blank = (): DistillTask => ({
  state: 'idle',
  progress: null,
  deptId: null,
  deptName: '',
  feeds: [],
  engine: null,
  skill: '',
  result: '',
  oldExp: '',
  error: '',
});

export const distillTask = reactive<DistillTask>(blank());
let controller: AbortController | null = null;
let generation = 0;

/** What runs a distillation; tests replace it. */
export interface DistillRunner {
  readLibrary(deptId: DepartmentId): Promise<string>;
  distill(deptId: DepartmentId, feeds: FeedRecord[], onProgress: (p: DistillProgress) => void, engine: DistillEngine | null, skill: string, signal: AbortSignal): Promise<string>;
}

const defaultRunner: DistillRunner = {
  readLibrary: (deptId) => readExperience(deptId),
  distill: (deptId, feeds, onProgress, engine, skill, signal) =>
    distillDepartment(deptId, feeds, onProgress, engine ? { siteId: engine.siteId, modelName: engine.modelName } : '', skill || null, signal),
};
let runner: DistillRunner = defaultRunner;

export function setDistillRunnerForTest(next: DistillRunner | null): void {
  runner = next ?? defaultRunner;
}

/** Aborts a running task and forgets the task. */
export function clearDistillTask(): void {
  generation++;
  controller?.abort();
  controller = null;
  Object.assign(distillTask, blank());
}

/** Starts a distillation, aborting the previous one; resolves when this run ends (whatever its outcome). */
export async function startDistill(deptId: DepartmentId, feeds: FeedRecord[], engine: DistillEngine | null, skill: string): Promise<void> {
  clearDistillTask();
  const mine = ++generation;
  const abort = new AbortController();
  controller = abort;
  const dept = department(deptId);
  Object.assign(distillTask, { ...blank(), state: 'running', deptId: dept.id, deptName: dept.name, feeds: [...feeds], engine, skill });
  const current = (): boolean => mine === generation && !abort.signal.aborted;
  try {
    const oldExp = await runner.readLibrary(dept.id);
    if (!current()) return;
    distillTask.oldExp = oldExp;
    const result = await runner.distill(
      dept.id,
      feeds,
      (p) => {
        if (current()) distillTask.progress = { ...p };
      },
      engine,
      skill,
      abort.signal,
    );
    if (!current()) return;
    distillTask.result = result;
    distillTask.state = 'done';
    showToast(`${dept.name}蒸馏完成，点「查看结果」审核采纳`, 'ok');
  } catch (error) {
    if (!current() || isAbortError(error)) {
      if (mine === generation) Object.assign(distillTask, blank());
      return;
    }
    distillTask.error = humanizeError(error);
    distillTask.state = 'error';
    showToast(`${dept.name}蒸馏失败：${distillTask.error}`, 'err');
  } finally {
    if (controller === abort && mine === generation) controller = null;
  }
}

/** The progress line under a running task; nothing for a single-part map or reduce. */
export function progressText(p: DistillProgress | null): string {
  if (!p) return '';
  if (p.phase === 'digest') return p.total > 1 ? `第 ${Math.min(p.done + 1, p.total)}/${p.total} 段` : '处理中';
  if (p.total <= 1) return '';
  if (p.phase === 'map') return `提炼第 ${Math.min(p.done + 1, p.total)}/${p.total} 段`;
  if (p.phase === 'reduce') return '汇总合并各段经验';
  return '';
}
