// The message list's groups and their lines: consecutive assistant messages
// form one group, a group's step summary, and a card's diff as rows.
import type { AssistantChatMessage, ChatMessage, ToolCallCard } from '@/agent/loop/types';
import { TODO_SYMBOLS, type SubagentRecord, type TodoItem } from '@/agent/subagents';
import { RECOVERY_KINDS, SUPERSEDABLE_TOOLS, causesText, recoveryHint, recoveryHintForMany } from './stepCauses';
import { toolDisplayName } from '@/agent/tools/displayNames';
import { type DiffEntry, type DiffRow, sideBySideRows } from '@/agent/tools/diff';

export type MessageGroup =
  | { kind: 'assistant'; id: string; messages: AssistantChatMessage[]; text: string; thinking: string; cards: ToolCallCard[] }
  | { kind: 'single'; id: string; message: Exclude<ChatMessage, AssistantChatMessage> };

export function groupMessages(messages: readonly ChatMessage[]): MessageGroup[] {
  const out: MessageGroup[] = [];
  for (const m of messages) {
    if (m.role !== 'assistant') {
      out.push({ kind: 'single', id: m.id, message: m });
      continue;
    }
    const last = out[out.length - 1];
    if (last?.kind === 'assistant') last.messages.push(m);
    else out.push({ kind: 'assistant', id: m.id, messages: [m], text: '', thinking: '', cards: [] });
  }
  for (const g of out) {
    if (g.kind !== 'assistant') continue;
    g.text = g.messages.map((m) => m.text.trim()).filter(Boolean).join('\n\n');
    g.thinking = g.messages.map((m) => m.thinking.trim()).filter(Boolean).join('\n\n');
    g.cards = g.messages.flatMap((m) => m.toolCalls);
  }
  return out;
}

/** The tools whose running call waits for the user's answer. */
const ASKING_TOOLS = new Set(['ask_user', 'review_gate']);

/** The group that shows the pending question: the last one with a running asking call, else the last assistant group. */
export function askGroupId(groups: readonly MessageGroup[]): string {
  let fallback = '';
  for (let i = groups.length - 1; i >= 0; i--) {
    const g = groups[i]!;
    if (g.kind !== 'assistant') continue;
    if (g.cards.some((c) => c.status === 'running' && ASKING_TOOLS.has(c.name))) return g.id;
    fallback ||= g.id;
  }
  return fallback;
}

/** The sub-agents by the tool call that spawned them. */
export function subagentsByCall(agents: readonly SubagentRecord[]): Map<string, SubagentRecord[]> {
  const out = new Map<string, SubagentRecord[]>();
  for (const a of agents) {
    if (!a.parentToolCallId) continue;
    const list = out.get(a.parentToolCallId);
    if (list) list.push(a);
    else out.set(a.parentToolCallId, [a]);
  }
  return out;
}

/** The task list of the group's latest `update_todos` card (items without content are left out). */
export function groupTodos(cards: readonly ToolCallCard[]): TodoItem[] {
  for (let i = cards.length - 1; i >= 0; i--) {
    const c = cards[i]!;
    if (c.name !== 'update_todos' || !Array.isArray(c.todos)) continue;
    return c.todos.flatMap((t, n) => {
      const o = (t && typeof t === 'object' ? t : {}) as Record<string, unknown>;
      const content = typeof o.content === 'string' ? o.content.trim() : '';
      if (!content) return [];
      const status = typeof o.status === 'string' && Object.hasOwn(TODO_SYMBOLS, o.status) ? (o.status as TodoItem['status']) : 'pending';
      return [{ id: typeof o.id === 'string' && o.id ? o.id : 't' + (n + 1), content, status }];
    });
  }
  return [];
}

/** Up to three distinct tool labels joined by "、", with "等" when there are more. */
function toolNames(cards: readonly ToolCallCard[]): string {
  const names = [...new Set(cards.map((c) => toolDisplayName(c.name)))];
  return names.slice(0, 3).join('、') + (names.length > 3 ? '等' : '');
}

/** The one line under a group's tool cards ("" when it made no calls worth a line). */
export function stepSummary(cards: readonly ToolCallCard[], waiting: boolean): string {
  const shown = cards.filter((c) => c.name !== 'update_todos');
  if (!shown.length) return '';
  const running = shown.filter((c) => c.status === 'running');
  if (running.length) {
    if (waiting) return '等待确认：' + toolNames(running);
    const progress = [...running].reverse().find((c) => c.progress)?.progress?.replace(/\s+/g, ' ').trim() ?? '';
    const cut = progress.length > 120 ? progress.slice(0, 117) + '...' : progress;
    return '后台执行中：' + toolNames(running) + (cut ? ' · ' + cut : '');
  }
  // A failure of a read/write-style tool that a later success of the same tool superseded is not counted.
  const failed = shown.filter(
    (c, i) => c.status === 'error' && !c.recoveryStatus && !(SUPERSEDABLE_TOOLS.has(c.name) && shown.slice(i + 1).some((d) => d.name === c.name && d.status === 'done')),
  );
  if (failed.length) return `有 ${failed.length} 步未完成：${toolNames(failed)} · ${causesText(failed.map((c) => ({ name: c.name, error: c.result ?? '' })))}`;
  // Recoverable conditions the agent works around, unless a later success of the same tool came.
  const pending = shown.filter(
    (c, i) =>
      !!c.recoveryStatus &&
      RECOVERY_KINDS.has(c.recoveryStatus) &&
      !(SUPERSEDABLE_TOOLS.has(c.name) && shown.slice(i + 1).some((d) => d.name === c.name && d.status === 'done' && !d.recoveryStatus)),
  );
  if (pending.length) {
    const hint =
      pending.length === 1
        ? recoveryHint(pending[0]!.recoveryStatus!, pending[0]!.result ?? '', pending[0]!.status === 'error')
        : recoveryHintForMany(pending.map((c) => c.recoveryStatus!));
    return `待补条件：${toolNames(pending)} · ${hint}`;
  }
  return `已完成 ${shown.length} 个后台步骤：${toolNames(shown)}`;
}

export interface DiffLine {
  kind: 'add' | 'del' | 'ctx' | 'gap';
  text: string;
}

/** A card's diff as lines (a compact entry list or a unified-diff text). */
export function diffLines(diff: unknown): DiffLine[] {
  if (typeof diff === 'string') {
    return diff
      .split('\n')
      .filter((l) => !l.startsWith('+++') && !l.startsWith('---'))
      .map((l) => (l.startsWith('+') ? { kind: 'add', text: l.slice(1) } : l.startsWith('-') ? { kind: 'del', text: l.slice(1) } : l.startsWith('@@') ? { kind: 'gap', text: l } : { kind: 'ctx', text: l.replace(/^ /, '') }));
  }
  if (!Array.isArray(diff)) return [];
  return (diff as DiffEntry[]).map((e) => (e.skip !== undefined ? { kind: 'gap', text: `… ${e.skip} 行未改动` } : { kind: e.type, text: e.text }));
}

/**
 * A card's diff as side-by-side rows with line numbers. A unified-diff text
 * has no skip counts, so its hunk headers become gap rows that leave the
 * numbers as they are.
 */
export function sideBySideDiff(diff: unknown): DiffRow[] {
  if (Array.isArray(diff)) return sideBySideRows(diff as DiffEntry[]);
  return sideBySideRows(
    diffLines(diff).map((l): DiffEntry => (l.kind === 'gap' ? { type: 'ctx', text: l.text, skip: 0 } : { type: l.kind, text: l.text })),
  );
}
