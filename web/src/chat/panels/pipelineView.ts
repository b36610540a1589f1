// What the pipeline panel shows: the session's activity line and, for a
// production run, its state, steps, progress track, stage text and buttons.
import type { PipelineMeta } from '@/pipeline/types';
import { getStepDef } from '@/pipeline/stepSelection';
import { isComicImageStage } from '@/pipeline/steps';
import { friendlyTime } from '@/media/schedule/scheduleRules';
import type { ChatMessage } from '@/agent/loop/types';
import type { TodoItem } from '@/agent/subagents/todos';
import { toolDisplayName } from '@/agent/tools/displayNames';

export const STALL_MS = 120_000;

export type ActivityKind = 'awaiting' | 'stalled' | 'running' | 'thinking' | 'paused' | 'idle';

export interface Activity {
  kind: ActivityKind;
  text: string;
  spinning: boolean;
}

export interface ActivityInput {
  /** The pending question's text ('' for an empty one), or null. */
  question: string | null;
  /** The tool name of the pending approval, or null. */
  approvalTool: string | null;
  busy: boolean;
  /** ms since the session's last event while busy. */
  silentMs: number;
  messages: readonly ChatMessage[];
  todos: readonly TodoItem[];
}

/** Blanks collapsed, then at most `n` characters with "…" when cut. */
export function cut(text: string, n = 24): string {
  const chars = Array.from(text.replace(/\s+/g, ' ').trim());
  return chars.length > n ? chars.slice(0, n).join('') + '…' : chars.join('');
}

function runningToolLabels(messages: readonly ChatMessage[]): string[] {
  let from = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i]!.role === 'user') {
      from = i + 1;
      break;
    }
  }
  const labels: string[] = [];
  for (const m of messages.slice(from)) {
    if (m.role !== 'assistant') continue;
    for (const c of m.toolCalls) {
      if (c.status !== 'running' || c.name === 'update_todos') continue;
      const label = toolDisplayName(c.name);
      if (!labels.includes(label)) labels.push(label);
    }
  }
  return labels;
}

/** The activity line of a session; the first matching rule wins. */
export function activityOf(a: ActivityInput): Activity {
  if (a.question !== null || a.approvalTool !== null) {
    const subject = a.question !== null ? a.question : '批准 ' + toolDisplayName(a.approvalTool!);
    const short = cut(subject);
    return { kind: 'awaiting', text: short ? '等你回答：' + short : '等你回答', spinning: false };
  }
  const inProgress = a.todos.find((t) => t.status === 'in_progress');
  if (a.busy) {
    if (a.silentMs >= STALL_MS) {
      const minutes = Math.floor(a.silentMs / 60_000);
      return { kind: 'stalled', text: '已 ' + minutes + ' 分钟无响应，可能连接已断 · 点停止可结束本轮', spinning: false };
    }
    const labels = runningToolLabels(a.messages);
    if (labels.length) {
      let text = '执行中：' + labels.slice(0, 2).join('、');
      if (labels.length > 2) text += ' 等 ' + labels.length + ' 项';
      if (a.todos.length) text += ' · ' + a.todos.filter((t) => t.status === 'completed').length + '/' + a.todos.length;
      return { kind: 'running', text, spinning: true };
    }
    if (inProgress) return { kind: 'thinking', text: '进行中：' + cut(inProgress.content), spinning: true };
    const last = a.messages[a.messages.length - 1];
    const replying = last?.role === 'assistant' && last.text.trim() !== '';
    return { kind: 'thinking', text: replying ? '正在回复…' : '正在思考…', spinning: true };
  }
  if (inProgress) return { kind: 'paused', text: '已暂停：' + cut(inProgress.content), spinning: false };
  const pending = a.todos.filter((t) => t.status === 'pending').length;
  if (pending) return { kind: 'paused', text: '待继续 · 剩 ' + pending + ' 项', spinning: false };
  if (a.todos.length && a.todos.every((t) => t.status === 'completed' || t.status === 'cancelled')) {
    return { kind: 'idle', text: '任务已完成', spinning: false };
  }
  return { kind: 'idle', text: '空闲', spinning: false };
}

/** What the comic generation stages report (the driver's generation view). */
export interface GenerationView {
  stage: string;
  executorActive: boolean;
  hasMemory: boolean;
  remaining: number;
  assetMissing: number;
  pageMissing: number;
  cap: number;
  skipped: number;
  /** The running lane's progress, when the driver reports it. */
  lane?: { done: number; total: number };
}

export interface PanelInput {
  meta: PipelineMeta | null;
  attachable: PipelineMeta | null;
  busy: boolean;
  retryPending: boolean;
  generation: GenerationView | null;
  activity: Activity;
}

export type PanelState = 'failed' | 'done' | 'paused' | 'running' | 'bare' | 'attachable';
export type StepStatus = 'done' | 'running' | 'current' | 'failed' | 'pending';

export interface PanelButton {
  action: 'continue' | 'retry' | 'skip' | 'confirm' | 'retry-skipped';
  text: string;
  primary?: boolean;
}

export interface PanelModel {
  state: PanelState;
  title: string;
  tooltip: string;
  running: boolean;
  steps: Array<{ id: string; label: string; status: StepStatus }>;
  track: number;
  stageText: string;
  buttons: PanelButton[];
  attachText: string;
}

export const DEFAULT_STEPS = ['episode_plan', 'script_adapt', 'assets_extract', 'storyboard_bundle'];
export const SKIP_CONFIRM = '跳过后将直接进入下一阶段，当前阶段不会再自动补齐。确认跳过？';
export const ATTACH_TOOLTIP = '把本对话接入该作品的流水线，之后即可继续 / 重试 / 跳过当前阶段';

const labelOf = (meta: PipelineMeta | null, id: string): string => getStepDef(id, meta?.steps)?.label || id;

/** The panel's model; state "bare" shows only the activity line. */
export function panelModel(p: PanelInput): PanelModel {
  const meta = p.meta && p.meta.mode !== 'off' ? p.meta : null;
  const empty: PanelModel = {
    state: 'bare',
    title: p.activity.text,
    tooltip: '',
    running: p.busy,
    steps: [],
    track: 0,
    stageText: '',
    buttons: [],
    attachText: '',
  };
  if (!meta) {
    if (!p.attachable) return empty;
    const stage = p.attachable.stage;
    const known = stage && stage !== 'failed' && stage !== 'handoff_edit';
    return {
      ...empty,
      state: 'attachable',
      attachText: known ? '本作品流水线停在「' + labelOf(p.attachable, stage) + '」，未接入本对话' : '本作品流水线未接入本对话',
    };
  }
  const failed = meta.mode !== 'edit' && meta.stage === 'failed';
  const done = meta.mode === 'edit' || meta.stage === 'handoff_edit';
  const running = p.busy || p.retryPending || !!p.generation?.executorActive;
  const ids = (meta.steps ?? []).map((s) => s.id).filter((id) => id !== 'handoff_edit' && id !== 'failed');
  const stepIds = ids.length ? ids : DEFAULT_STEPS;
  const current = failed ? String(meta.failedStage ?? '') : meta.stage;
  const index = stepIds.indexOf(current);
  const count = stepIds.length;

  let track: number;
  if (done) track = 100;
  else if (index < 0) track = 8;
  else track = Math.min(97, Math.max(8, ((index + 0.6) / count) * 100));

  const steps = stepIds.map((id, i) => {
    let status: StepStatus;
    if (done || (index >= 0 && i < index)) status = 'done';
    else if (i === index) status = failed ? 'failed' : running ? 'running' : 'current';
    else status = 'pending';
    return { id, label: labelOf(meta, id), status };
  });

  const gen = p.generation && isComicImageStage(meta.stage) ? p.generation : null;
  let stageText: string;
  if (done) stageText = count + '/' + count;
  else if (failed) stageText = '停在「' + labelOf(meta, current || 'failed') + '」';
  else if (gen?.executorActive) {
    const lane = meta.stage === 'comic_asset_images' ? '资产设定图' : '页面画面';
    stageText = gen.lane ? lane + ' · ' + gen.lane.done + '/' + gen.lane.total : lane;
  } else if (gen && gen.remaining > 0) stageText = '待出 ' + gen.remaining + ' 项';
  else stageText = labelOf(meta, meta.stage) + ' · ' + (index >= 0 ? index + 1 : 0) + '/' + count;

  const buttons: PanelButton[] = [];
  if (!done && !failed) {
    if (gen && !gen.hasMemory && !gen.executorActive) {
      buttons.push({
        action: 'continue',
        text: '一键出图（资产' + gen.assetMissing + '+页' + gen.pageMissing + '，上限' + gen.cap + '）',
        primary: true,
      });
    } else buttons.push({ action: 'continue', text: '继续' });
  }
  const error = typeof meta.error === 'string' ? meta.error : '';
  if (!done && (failed || error)) buttons.push({ action: 'retry', text: '重试' });
  if (!done && (!failed || meta.failedStage)) buttons.push({ action: 'skip', text: '跳过' });
  if (!done && !failed) buttons.push({ action: 'confirm', text: '人工确认' });
  const skipped = p.generation?.skipped ?? 0;
  if (done && skipped > 0) buttons.push({ action: 'retry-skipped', text: '补齐待补项（' + skipped + ' 项）' });

  return {
    state: failed ? 'failed' : done ? 'done' : running ? 'running' : 'paused',
    title: failed ? '流水线失败 · 产物不丢' : done ? '流水线已完成 · 改稿模式' : p.activity.text,
    tooltip: error,
    running,
    steps,
    track,
    stageText,
    buttons,
    attachText: '',
  };
}

export interface ScheduleInput {
  workId: string;
  /** A scheduled run is active, and the run's progress when it reported one. */
  running: boolean;
  active: { projectId: string; done: number; total: number } | null;
  /** The work's next enabled schedule. */
  next: { runAt: number } | null;
  nowMs: number;
}

/** The scheduled-batch button of a work: running (of this work), else the next run time, else plain. */
export function scheduleButton(p: ScheduleInput): { text: string; running: boolean } {
  const mine = p.running && (!p.active || p.active.projectId === p.workId);
  if (mine) {
    const a = p.active;
    return { text: a && a.total > 0 ? '定时运行中 ' + a.done + '/' + a.total : '定时运行中', running: true };
  }
  const when = p.next ? friendlyTime(p.next.runAt, p.nowMs) : '';
  return { text: when ? '定时 ' + when : '定时', running: false };
}
