import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import type { SubagentRecord, TodoItem } from '@/agent/subagents';
import PvSubagentPanel from './PvSubagentPanel.vue';
import PvTodoPanel from './PvTodoPanel.vue';
import { subagentHeadline, todoDisplay } from './todoView';

const todos: TodoItem[] = [
  { id: 't1', content: '读原文', status: 'completed' },
  { id: 't2', content: '写分集', status: 'in_progress' },
  { id: 't3', content: '出分镜', status: 'pending' },
  { id: 't4', content: '旧方案', status: 'cancelled' },
];

const agent = (over: Partial<SubagentRecord>): SubagentRecord => ({
  id: 'a1', parentSessionId: 's', parentToolCallId: 'c', name: '审稿', task: '检查第一集', profile: 'general', access: 'read', cwdPath: '', projectId: '',
  status: 'running', createdAt: 1, updatedAt: 1, logs: [], toolOperations: [], ...over,
});

describe('PvTodoPanel', () => {
  it('shows progress and the item in progress, running while busy and paused otherwise', async () => {
    expect(todos.map((t) => todoDisplay(t, true))).toEqual(['completed', 'running', 'pending', 'cancelled']);
    const w = mount(PvTodoPanel, { props: { todos, busy: false } });
    expect(w.get('.tp-count').text()).toBe('1/4');
    expect(w.get('.tp-percent').text()).toBe('25%');
    expect(w.get('.tp-current').text()).toBe('已暂停：写分集');
    expect(w.findAll('.tp-num').map((n) => n.text())).toEqual(['01', '02', '03', '04']);
    expect(w.findAll('.tp-item')[1]!.attributes('data-state')).toBe('paused');
    await w.setProps({ busy: true });
    expect(w.get('.tp-current').text()).toBe('写分集');
    await w.get('.tp-head').trigger('click');
    expect(w.find('.tp-list').exists()).toBe(false);
    expect(w.emitted('collapse')).toHaveLength(1);
  });
});

describe('PvSubagentPanel', () => {
  it('heads with the running or completed count and offers interrupt and follow-up', async () => {
    expect([
      subagentHeadline([agent({}), agent({ status: 'completed' })]),
      subagentHeadline([agent({ status: 'completed' }), agent({ status: 'completed' })]),
      subagentHeadline([agent({ status: 'completed' }), agent({ status: 'failed' })]),
    ]).toEqual(['1 个运行中', '2 个已完成', '2 个子代理']);
    const w = mount(PvSubagentPanel, {
      props: {
        agents: [
          agent({ logs: [{ id: 'l1', at: 1, kind: 'tool', text: 'read_file 失败', isError: true }] }),
          agent({ id: 'a2', name: '写手', access: 'write', status: 'interrupted', error: '用户中止' }),
        ],
      },
    });
    const [first, second] = w.findAll('.sp-agent');
    expect(first!.findAll('.sp-chip').map((c) => c.text())).toEqual(['运行中', '只读']);
    expect(first!.get('.sp-logs li').classes()).toContain('sp-err');
    await first!.get('button').trigger('click');
    expect(w.emitted('interrupt')).toEqual([['a1']]);
    expect(second!.findAll('.sp-chip').map((c) => c.text())).toEqual(['已中止', '可写']);
    expect(second!.get('.sp-block.sp-err').text()).toBe('状态用户中止');
    await second!.get('textarea').setValue('  再查第二集  ');
    await second!.get('form').trigger('submit');
    expect(w.emitted('followup')).toEqual([['a2', '再查第二集']]);
  });
});
