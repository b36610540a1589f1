// Synchronising a line task list with the pipeline (asserts nothing); goal:
//   - a 25-item task list in under 1 ms.
//   npx vitest bench --run src/agent/lines/lines.bench.ts
// @vitest-environment node
import { bench, describe } from 'vitest';
import type { TodoItem } from '../subagents/todos';
import { syncTaskList } from './taskLists';

const items: TodoItem[] = Array.from({ length: 25 }, (_, i) => ({ id: `palvo-${i + 1}`, content: `第${i + 1}项任务`, status: i === 0 ? 'in_progress' : 'pending' }));
const state = { mode: 'import', stage: 'storyboard_review', steps: Array.from({ length: 20 }, (_, i) => ({ id: `step_${i}` })) };

describe('line task lists', () => {
  bench('synchronise a 25-item list', () => {
    syncTaskList(items, state);
  });
});
