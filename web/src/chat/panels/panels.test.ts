import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import type { SubagentRecord, TodoItem } from '@/agent/subagents';
import type { ChatMessage, ToolCallCard } from '@/agent/loop/types';
import { registerToolLabels, toolDisplayName } from '@/agent/tools/displayNames';
import MessageList from './MessageList.vue';
import SubagentPanel from './SubagentPanel.vue';
import TodoPanel from './TodoPanel.vue';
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

describe('TodoPanel', () => {
  it('shows progress and the item in progress, running while busy and paused otherwise', async () => {
    expect(todos.map((t) => todoDisplay(t, true))).toEqual(['completed', 'running', 'pending', 'cancelled']);
    const w = mount(TodoPanel, { props: { todos, busy: false } });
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

describe('SubagentPanel', () => {
  it('heads with the running or completed count and offers interrupt and follow-up', async () => {
    expect([
      subagentHeadline([agent({}), agent({ status: 'completed' })]),
      subagentHeadline([agent({ status: 'completed' }), agent({ status: 'completed' })]),
      subagentHeadline([agent({ status: 'completed' }), agent({ status: 'failed' })]),
    ]).toEqual(['1 个运行中', '2 个已完成', '2 个子代理']);
    const w = mount(SubagentPanel, {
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

describe('MessageList inline cards', () => {
  const card = (id: string, name: string, status: ToolCallCard['status'], over: Partial<ToolCallCard> = {}): ToolCallCard => ({ id, name, args: {}, status, ...over });
  const say = (id: string, text: string, toolCalls: ToolCallCard[] = []): ChatMessage => ({ id, role: 'assistant', text, thinking: '', toolCalls });
  const user = (id: string, text: string): ChatMessage => ({ id, role: 'user', text });
  const conversation = (): ChatMessage[] => [
    user('u1', '先拆分第一集'),
    say('m1', '', [
      card('c-todo-old', 'update_todos', 'done', { todos: [{ id: 't1', content: '旧清单', status: 'pending' }] }),
      card('c-spawn', 'spawn_agent', 'done'),
    ]),
    say('m2', '清单已更新', [
      card('c-todo', 'update_todos', 'done', { todos: [todos[0], todos[1], { content: '  ', status: 'pending' }, { content: '补配角', status: 'odd' }] }),
      card('c-mcp', 'mcp__fake__echo', 'done'),
    ]),
    user('u2', '继续'),
    say('m3', '', [card('c-ask', 'ask_user', 'running')]),
  ];

  it('shows the latest task list, the spawned sub-agents and the question inside their groups', async () => {
    const agents = [agent({ parentToolCallId: 'c-spawn', status: 'completed', result: '人物表已整理' }), agent({ id: 'a9', parentToolCallId: 'elsewhere' })];
    const w = mount(MessageList, {
      props: { messages: conversation(), busy: true, subagents: agents, ask: { question: '先做哪一集？', options: ['第一集', '第二集'] } },
      global: { directives: { tip: {} } },
    });
    const groups = w.findAll('.ml-row.assistant');
    expect(groups).toHaveLength(2);
    // One group: the newer of its two task lists, blank items dropped and unknown states pending.
    expect(groups[0]!.findAll('.ml-todo')).toHaveLength(1);
    expect(groups[0]!.get('.ml-todo-count').text()).toBe('1/3');
    expect(groups[0]!.findAll('.ml-todo-list li').map((li) => [li.attributes('data-state'), li.text()])).toEqual([
      ['completed', '✓读原文'],
      ['running', '◐写分集'],
      ['pending', '○补配角'],
    ]);
    // Only the agent its own call spawned, with its result.
    expect(groups[0]!.findAll('.sp-agent')).toHaveLength(1);
    expect(groups[0]!.get('.sp-block').text()).toBe('结果人物表已整理');
    // MCP tools by their server and tool names.
    expect(groups[0]!.findAll('.ml-card-name').map((n) => n.text())).toEqual(['更新任务清单', '派遣子代理', '更新任务清单', 'fake:echo']);
    expect(groups[0]!.find('.ml-ask').exists()).toBe(false);

    const ask = groups[1]!.get('[role="group"][aria-label="等你回答"]');
    expect(ask.get('.ml-ask-q').text()).toBe('先做哪一集？');
    await ask.findAll('button').find((b) => b.text() === '第二集')!.trigger('click');
    expect(w.emitted('answer-ask')).toEqual([['第二集']]);

    await groups[0]!.get('textarea[aria-label="追加任务：审稿"]').setValue('再补配角');
    await groups[0]!.get('form').trigger('submit');
    expect(w.emitted('subagent-followup')).toEqual([['a1', '再补配角']]);

    // Once answered the question leaves the list; in the paused session the item in progress is paused.
    await w.setProps({ ask: null, busy: false });
    expect(w.find('.ml-ask').exists()).toBe(false);
    expect(w.findAll('.ml-todo-list li')[1]!.text()).toBe('◐已暂停：写分集');
  });

  it('keeps the question at the end of a long, windowed conversation', () => {
    const long: ChatMessage[] = [];
    for (let i = 0; i < 45; i++) long.push(user('u' + i, '第 ' + i + ' 问'), say('a' + i, '第 ' + i + ' 答'));
    long.push(say('last', '', [card('c-ask', 'ask_user', 'running')]));
    const w = mount(MessageList, { props: { messages: long, busy: true, ask: { question: '要继续吗？' } }, global: { directives: { tip: {} } } });
    expect(w.findAll('[data-gid]').length).toBeLessThan(91);
    expect(w.get('.ml-ask-q').text()).toBe('要继续吗？');
    expect(w.get('.ml-ask-hint').text()).toBe('在下方输入框写下回答，按 Enter 发送');
  });
});

describe('tool display names', () => {
  it('names the fixed tools, MCP tools by their registered label or their name, others by their name', () => {
    expect(['read_file', 'mcp__fake__echo', 'mcp__odd', 'made_up'].map(toolDisplayName)).toEqual(['读取文件', 'fake:echo', 'mcp__odd', 'made_up']);
    registerToolLabels([{ name: 'mcp________echo', label: '我的服务:echo' }, { name: 'read_file', label: '读文件' }]);
    expect(['mcp________echo', 'read_file'].map(toolDisplayName)).toEqual(['我的服务:echo', '读取文件']);
  });
});
