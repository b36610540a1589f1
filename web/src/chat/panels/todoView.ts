// How the todo and sub-agent panels word their items.
import type { SubagentRecord, SubagentStatus, TodoItem } from '@/agent/subagents';
import { zeroPad } from '@/shell/text/digits';

export type TodoDisplay = 'completed' | 'cancelled' | 'running' | 'paused' | 'pending';

/** An item's state as shown: in progress runs while the session is busy, else it is paused. */
export function todoDisplay(item: Pick<TodoItem, 'status'>, busy: boolean): TodoDisplay {
  if (item.status === 'completed') return 'completed';
  if (item.status === 'cancelled') return 'cancelled';
  if (item.status === 'in_progress') return busy ? 'running' : 'paused';
  return 'pending';
}

export function todoSummary(items: readonly TodoItem[], busy: boolean) {
  const total = items.length;
  const done = items.filter((t) => t.status === 'completed').length;
  const current = items.find((t) => t.status === 'in_progress');
  return {
    done,
    total,
    percent: total ? Math.round((done / total) * 100) : 0,
    current: current ? (busy ? current.content : `已暂停：${current.content}`) : '',
  };
}

export const itemNumber = (i: number): string => zeroPad(i + 1);

export const SUBAGENT_STATUS: Readonly<Record<SubagentStatus, string>> = {
  running: '运行中',
  completed: '已完成',
  failed: '失败',
  interrupted: '已中止',
};

export function subagentHeadline(agents: readonly Pick<SubagentRecord, 'status'>[]): string {
  const running = agents.filter((a) => a.status === 'running').length;
  if (running) return `${running} 个运行中`;
  if (agents.length && agents.every((a) => a.status === 'completed')) return `${agents.length} 个已完成`;
  return `${agents.length} 个子代理`;
}

export const FOLLOWUP_MAX = 40_000;
