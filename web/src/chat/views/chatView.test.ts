// The chat view with the real chat and sessions stores on the test host and
// the fake model server: a message typed and sent with Enter streams its
// answer, the conversation is stored as a session, and a new page life
// reopens it with its messages; the session menu renames and deletes.
import path from 'node:path';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { until } from '@tests/support/host/testWait';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { useConfigStore } from '@/shell/configStore';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { makeStore, type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import { useSessionsStore } from '@/agent/sessions/sessionsStore';
import { useProjectsStore } from '@/works/projectsStore';
import { useNotifyCenterStore } from '@/agent/interactions';
import { createAskTools } from '@/agent/tools/ask';
import { buildSnapshot, draftSessionId, restoreMessages, restoreTodos, sessionTitle } from './chatSnapshot';
import { contextMeter } from './contextMeter';
import ChatView from './ChatView.vue';

const fx = useTestHost({ scope: 'file' });
let fake: ModelServer;
useModelServer((s) => (fake = s));
beforeEach(async () => {
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: path.join(fx.dir, 'archive') }));
  await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
});

/** A new page life: fresh stores over the same folders, the view mounted. */
async function openView(options: Parameters<typeof makeStore>[0] = {}) {
  const h = makeStore(options);
  // The model the user chose in the API settings (the text layer's state says the same).
  useConfigStore().cfg.apiSites.activeModels.text = { siteId: 'openai-compatible', modelName: 'chat' };
  const sessions = useSessionsStore();
  await sessions.ready;
  const w = mount(ChatView, { global: { directives: { tip: {} } }, attachTo: document.body });
  await until(() => w.find('.chat-view[data-ready="true"]').exists(), 'the view to start');
  return { w, chat: h.store, sessions };
}

const typeInto = async (w: VueWrapper, text: string, key: Record<string, unknown> = {}) => {
  const input = w.get('textarea.cv-input');
  await input.setValue(text);
  await input.trigger('keydown', { key: 'Enter', ...key });
  await flushPromises();
};

describe('ChatView', () => {
  it('sends with Enter, shows the streamed answer, stores the session and reopens it in a new page life', async () => {
    localStorage.clear();
    fake.setScript([{ text: '你好，我是 **Mirel**，很高兴帮你。', chunkDelayMs: 5 }]);
    const first = await openView();
    expect(first.w.text()).toContain('和 Mirel 聊点什么');
    expect(first.chat.activeId).toMatch(/^draft_[0-9a-z]+_[0-9a-z]{4}$/);

    // Shift+Enter breaks the line and sends nothing.
    await typeInto(first.w, '第一行', { shiftKey: true });
    expect(first.chat.messages).toHaveLength(0);

    await typeInto(first.w, '@漫剧 帮我  列一个\n计划');
    await until(() => first.w.find('.ml-row.assistant .md').exists() && !first.chat.busy, 'the answer');
    expect(first.w.get('.ml-row.user .ml-bubble').text()).toBe('@漫剧 帮我  列一个\n计划');
    expect(first.w.get('.ml-row.assistant .md').html()).toContain('<strong>Mirel</strong>');
    expect((first.w.get('textarea.cv-input').element as HTMLTextAreaElement).value).toBe('');

    const id = first.chat.activeId;
    await until(() => !!first.sessions.get(id), 'the session in the index', 4000);
    await first.sessions.flushSessionWrite(id);
    expect(first.sessions.get(id)).toMatchObject({ title: '帮我 列一个 计划', kind: 'chat', line: 'agent', hasMessages: true });
    await first.w.vm.$nextTick();
    expect(first.w.findAll('.cv-session-title').map((e) => e.text())).toEqual(['帮我 列一个 计划']);
    first.w.unmount();

    setActivePinia(createPinia());
    const second = await openView();
    await until(() => second.chat.activeId === id && second.w.find('.ml-row.assistant').exists(), 'the reopened session');
    expect(second.w.get('.ml-row.user .ml-bubble').text()).toBe('@漫剧 帮我  列一个\n计划');
    expect(second.w.get('.ml-row.assistant .md').text()).toContain('很高兴帮你');
    expect(second.w.get('.cv-session.on .cv-session-title').text()).toBe('帮我 列一个 计划');
    second.w.unmount();
  });

  it('queues a message typed while the answer runs and sends it when the run ends', async () => {
    localStorage.clear();
    fake.setScript([
      { text: '第一段回答', delayMs: 400 },
      { text: '第二段回答' },
    ]);
    const { w, chat } = await openView();
    await w.get('.cv-new').trigger('click');
    await typeInto(w, '先说第一件事');
    await until(() => chat.busy, 'the run');
    await typeInto(w, '再说第二件事');
    expect(w.get('.pv-queue').text()).toContain('1 条排队');
    expect(w.find('.cv-send[aria-label="停止"]').exists()).toBe(true);
    await until(() => !chat.busy && chat.messages.filter((m) => m.role === 'assistant').length === 2, 'both answers');
    expect(chat.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', '先说第一件事'],
      ['assistant', '第一段回答'],
      ['user', '再说第二件事'],
      ['assistant', '第二段回答'],
    ]);
    expect(w.find('.pv-queue').exists()).toBe(false);
    w.unmount();
  });

  it('renames and deletes a session from its menu', async () => {
    const { w, sessions } = await openView();
    await sessions.upsert('s-menu', 'chat', '旧标题', { line: 'agent', chatMessages: [{ id: 'u1', role: 'user', content: '旧的问题' }] });
    await flushPromises();
    const row = () => w.find('[data-session="s-menu"]');
    await row().get('.cv-more').trigger('click');
    const answer = async (label: string, value: unknown) => {
      await row().findAll('.cv-menu button').find((b) => b.text() === label)!.trigger('click');
      await until(() => !!dialogSlot.value, 'the dialog');
      dialogSlot.value!.resolve(value);
      dialogSlot.value = null;
      await flushPromises();
    };
    await answer('重命名对话', '新标题');
    expect(sessions.get('s-menu')).toMatchObject({ title: '新标题', titleManual: true });
    await row().get('.cv-more').trigger('click');
    await answer('删除', true);
    await until(() => !sessions.get('s-menu'), 'the deletion');
    expect(row().exists()).toBe(false);
    w.unmount();
  });

});

describe('inline cards in the conversation', () => {
  it('answers the agent\'s question from the conversation: the answer reaches the model and joins the messages', async () => {
    localStorage.clear();
    fake.setScript([
      { toolCalls: [{ name: 'ask_user', arguments: { question: '先做哪一集？', options: ['第一集', '第二集'] } }] },
      { text: '好，先做第二集。' },
    ]);
    const { w, chat, sessions } = await openView({ extra: { buildTools: async (_s, host) => createAskTools({ askUser: (q, o) => host.askUser(q, o) }) } });
    await w.get('.cv-new').trigger('click');
    await typeInto(w, '帮我排一下制作顺序');
    await until(() => w.find('.ml-ask').exists(), 'the question');
    const ask = w.get('.ml-row.assistant [role="group"][aria-label="等你回答"]');
    expect(ask.get('.ml-ask-q').text()).toBe('先做哪一集？');
    expect(ask.findAll('button').map((b) => b.text())).toEqual(['第一集', '第二集']);
    expect(w.get('textarea.cv-input').attributes('placeholder')).toBe('输入自定义回答，或点上方选项…');
    expect(useNotifyCenterStore().pending.map((p) => p.question)).toEqual(['先做哪一集？']);

    await ask.findAll('button')[1]!.trigger('click');
    await until(() => !chat.busy && chat.messages.some((m) => m.role === 'assistant' && m.text === '好，先做第二集。'), 'the answer');
    expect(w.find('.ml-ask').exists()).toBe(false);
    expect(useNotifyCenterStore().pending).toEqual([]);
    expect(w.findAll('.ml-row.user .ml-bubble').map((b) => b.text())).toEqual(['帮我排一下制作顺序', '第二集']);
    expect(w.get('.ml-card[data-tool="ask_user"]').attributes('data-status')).toBe('done');
    expect(JSON.stringify(fake.requests.at(-1)!.body)).toContain('用户回答：第二集');
    await flushPromises();
    await sessions.flushSessionWrites();
    w.unmount();
  });

  it('sends a follow-up task to a finished sub-agent from its card in the group that spawned it', async () => {
    localStorage.clear();
    const { w, chat, sessions } = await openView();
    await w.get('.cv-new').trigger('click');
    const id = chat.activeId;
    chat.loadMessages([
      { id: 'u1', role: 'user', text: '请整理人物表' },
      { id: 'm1', role: 'assistant', text: '已派资料员去整理。', thinking: '', toolCalls: [{ id: 'call-spawn', name: 'spawn_agent', args: { task: '整理人物表' }, status: 'done' }] },
    ]);
    chat.restoreSubagentSession(id, [
      {
        id: 'sa-1', parentSessionId: id, parentToolCallId: 'call-spawn', name: '资料员', task: '整理人物表', profile: 'general', access: 'read',
        cwdPath: '', projectId: '', status: 'completed', createdAt: 1, updatedAt: 1, result: '主角三人已列出', logs: [], toolOperations: [],
      },
    ]);
    await flushPromises();
    const card = () => w.get('.ml-row.assistant .sp-agent');
    expect(card().findAll('.sp-chip').map((c) => c.text())).toEqual(['已完成', '只读']);
    expect(card().get('.sp-block').text()).toBe('结果主角三人已列出');

    fake.setScript([{ text: '配角两人也已补上' }]);
    const field = card().get('textarea[aria-label="追加任务：资料员"]');
    expect(field.attributes('maxlength')).toBe('40000');
    await field.setValue('再补充配角');
    await card().get('form').trigger('submit');
    await until(() => chat.subagents[0]?.status === 'completed' && chat.subagents[0]?.result === '配角两人也已补上', 'the follow-up run', 15000);
    expect(card().get('.sp-block').text()).toBe('结果配角两人也已补上');
    expect(JSON.stringify(fake.requests.at(-1)!.body)).toContain('再补充配角');
    await flushPromises();
    await sessions.flushSessionWrites();
    w.unmount();
  });
});

describe('chat snapshots', () => {
  it('stores user and assistant messages only, without pre-edit texts, and reads them back', () => {
    const live = {
      line: 'agent',
      execMode: 'auto',
      messages: [
        { id: 'u1', role: 'user' as const, text: '写个文件', modelTurnId: 't1' },
        { id: 'a1', role: 'assistant' as const, text: '写好了', thinking: '', toolCalls: [{ id: 'c1', name: 'write_file', args: {}, status: 'done' as const, before: '旧内容' }] },
        { id: 'e1', role: 'error' as const, text: '网络错误' },
      ],
      todos: [{ id: 't1', content: '第一步', status: 'completed' as const }],
    };
    const snap = buildSnapshot(live, [{ id: 'q1', text: '下一条' }])!;
    expect(snap.chatMessages.map((m) => m.id)).toEqual(['u1', 'a1']);
    expect(JSON.stringify(snap)).not.toContain('旧内容');
    expect(snap.queuedMessages).toEqual([{ id: 'q1', text: '下一条', attachments: [] }]);
    expect(restoreMessages(snap).map((m) => [m.role, m.text])).toEqual([
      ['user', '写个文件'],
      ['assistant', '写好了'],
    ]);
    expect(buildSnapshot({ ...live, messages: [] })).toBeNull();
  });

  it.each([
    [[], '创作对话'],
    [[{ id: 'u', role: 'user', text: '@a @b   ' }], '创作对话'],
    [[{ id: 'u', role: 'user', text: '  一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十 ' }], '一二三四五六七八九十一二三四五六七八九十一二三四五六七八'],
    // A typed key never reaches the list, not even what the cut leaves of it.
    [[{ id: 'u', role: 'user', text: '@助手 帮我试试这个密钥能不能用：' + 'sk-' + 'abcdefghijklmnopqrstuvwx' }], '帮我试试这个密钥能不能用：[REDACTED]'],
    [[{ id: 'u', role: 'user', text: '一二三四五六七八九十一二三四五六七八九 ' + 'sk-' + 'abcdefghijklmnopqrstuvwx' }], '一二三四五六七八九十一二三四五六七八九 [REDACTE'],
  ])('titles %j as %s', (messages, title) => {
    expect(sessionTitle(messages as never)).toBe(title);
  });

  it('mends stored todos and makes draft ids', () => {
    expect(restoreTodos([{ content: 'a', status: 'weird' }, { id: 'x', content: 'b', status: 'in_progress' }])).toEqual([
      { id: 't1', content: 'a', status: 'pending' },
      { id: 'x', content: 'b', status: 'in_progress' },
    ]);
    expect(draftSessionId(36 ** 3, () => 0.5)).toBe('draft_1000_iiii');
  });
});

describe('context meter', () => {
  const totals = { requests: 4, input: 3000, output: 500, cacheRead: 1000, cacheWrite: 0, totalTokens: 4500 };
  const base = { last: null, totals, lastCompaction: null, chars: 0, window: 128_000, compaction: { enabled: true, threshold: 80 } };
  it.each([
    ['the last request', { last: { input: 60_000, output: 10, cacheRead: 4000, cacheWrite: 0, totalTokens: 0 } }, 64_000, 50],
    ['the last compaction', { lastCompaction: { after: 12_800 } }, 12_800, 10],
    ['the characters', { chars: 9 }, 3, 0],
    ['more than the window', { chars: 4_000_000 }, 1_000_000, 100],
  ])('counts from %s', (_what, extra, used, share) => {
    const m = contextMeter({ ...base, ...extra });
    expect([m.used, m.share]).toEqual([used, share]);
  });

  it('words its tooltip', () => {
    expect(contextMeter({ ...base, chars: 4_000_000 }).lines).toEqual([
      '窗口详情：100%已用(剩余0%)',
      '已用：1.0m丨共 128.0k',
      '缓存命中：1.0k（未命中3.0k）',
      '缓存命中率：25.0%,共4次请求',
      '自动压缩：80%触发',
    ]);
    expect(contextMeter({ ...base, window: 0, compaction: { enabled: false, threshold: 80 } }).lines.slice(1, 5)).toEqual([
      '已用：0.0k丨共 未声明',
      '缓存命中：1.0k（未命中3.0k）',
      '缓存命中率：25.0%,共4次请求',
      '自动压缩：已关闭',
    ]);
  });
});

// Last in the file: the works and production sessions it makes stay in the
// file's host and would change what a new conversation opens on.
describe('production session list', () => {
  it('lists production sessions under their works, pinned works first, a draft\'s loose', async () => {
    const { w, sessions } = await openView();
    const works = useProjectsStore();
    const first = await works.create('甲作', false, 'palvo');
    const second = await works.create('乙作', false, 'palvo');
    const draft = await works.create('草稿', true, 'palvo');
    works.togglePin(second);
    // The same opening words in every work: only the groups tell them apart.
    for (const [id, work] of [['s-a', first], ['s-b', second], ['s-d', draft]] as const) {
      await sessions.upsert(id, 'chat', '同一句开场', { line: 'workspace', chatMessages: [{ id: `${id}-u`, role: 'user', content: '同一句开场' }] }, work);
    }
    await w.findAll('[role="tab"]').find((t) => t.text() === '创作产线')!.trigger('click');
    await flushPromises();
    const groups = w.findAll('.cv-group').map((g) => [g.find('.cv-group-title').text(), g.findAll('[data-session]').map((e) => e.attributes('data-session'))]);
    expect(groups).toEqual([
      ['乙作', ['s-b']],
      ['甲作', ['s-a']],
      ['其他对话', ['s-d']],
    ]);
    w.unmount();
  });
});
