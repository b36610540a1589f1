// update_todos: the task list the model keeps visible to the user.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolText } from '@/pipeline/failures';
import { isObject } from '@/shell/values';

export type TodoStatus = 'pending' | 'in_progress' | 'completed' | 'cancelled';

export interface TodoItem {
  id: string;
  content: string;
  status: TodoStatus;
}

const STATUSES: readonly string[] = ['pending', 'in_progress', 'completed', 'cancelled'];
export const TODO_SYMBOLS: Record<TodoStatus, string> = { pending: '○', in_progress: '◐', completed: '✓', cancelled: '✗' };

interface Given {
  id: string;
  content?: string;
  status?: TodoStatus;
}

function normalize(v: unknown): Given {
  const o = isObject(v) ? v : {};
  const item: Given = { id: typeof o.id === 'string' ? o.id.trim() : '' };
  if (typeof o.content === 'string' && o.content.trim()) item.content = o.content.trim();
  if (typeof o.status === 'string' && o.status.trim()) item.status = (STATUSES.includes(o.status.trim()) ? o.status.trim() : 'pending') as TodoStatus;
  return item;
}

/** The list after applying the model's items, replacing or merging. */
export function applyTodos(current: TodoItem[], given: unknown[], merge: boolean): TodoItem[] {
  const items = given.map(normalize);
  if (!merge) {
    return items.filter((i) => i.content).map((i, n) => ({ id: i.id || `t${n + 1}`, content: i.content!, status: i.status ?? 'pending' }));
  }
  const list = current.map((t) => ({ ...t }));
  let counter = list.reduce((m, t) => Math.max(m, /^t(\d+)$/.test(t.id) ? Number(t.id.slice(1)) : 0), 0);
  const nextId = (): string => {
    let id: string;
    do id = `t${++counter}`;
    while (list.some((t) => t.id === id));
    return id;
  };
  for (const i of items) {
    const existing = i.id ? list.find((t) => t.id === i.id) : undefined;
    if (existing) {
      if (i.content) existing.content = i.content;
      if (i.status) existing.status = i.status;
    } else if (i.content) {
      list.push({ id: i.id || nextId(), content: i.content, status: i.status ?? 'pending' });
    }
  }
  return list;
}

export function todosText(list: TodoItem[]): string {
  const done = list.filter((t) => t.status === 'completed').length;
  let text = `任务清单已更新（完成 ${done}/${list.length}）：\n`;
  text += list.length ? list.map((t) => `${TODO_SYMBOLS[t.status]} ${t.id} ${t.content}`).join('\n') : '（清单已清空）';
  const active = list.filter((t) => t.status === 'in_progress').length;
  if (active > 1) text += `\n⚠ 当前有 ${active} 条「进行中」，建议同时只保留一条。`;
  return text;
}

export function updateTodosTool(ctx: { getTodos(): TodoItem[]; setTodos(list: TodoItem[]): void }): AgentTool {
  return {
    name: 'update_todos',
    label: '更新任务清单',
    description: '维护给用户看的任务清单。merge=true 时按 id 更新或追加，否则整份替换。status 取 pending / in_progress / completed / cancelled，同一时间只保留一条 in_progress。',
    parameters: Type.Object({
      todos: Type.Array(
        Type.Object({
          id: Type.Optional(Type.String()),
          content: Type.Optional(Type.String()),
          status: Type.Optional(Type.String()),
        }),
      ),
      merge: Type.Optional(Type.Boolean()),
    }),
    async execute(_id, params) {
      const list = applyTodos(ctx.getTodos(), Array.isArray(params.todos) ? params.todos : [], params.merge === true);
      ctx.setTodos(list);
      return toolText(todosText(list), { todos: list });
    },
  };
}
