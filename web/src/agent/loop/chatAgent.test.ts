// @vitest-environment node
// The chat loop driving a real library agent through the text layer against
// the fake model server, with file tools on the real host.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { Type } from 'typebox';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { createFileTools } from '../tools';
import type { AgentTool } from '@/pipeline/toolContract';
import { toolDisplayName } from '../tools/displayNames';
import { NO_MODEL_TEXT } from '@/textModels';
import { COMPACTING_TEXT, IMAGE_REFUSED_TEXT } from './chatAgent';
import { useWorkingFoldersStore } from '../assembly/workingFolders';
import { inactivePipelineDriver } from './driver';
import { makeStore, type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import { ROLLBACK_REFUSED_TEXT } from './rollback';
import type { AssistantChatMessage, ToolCallCard } from './types';

const fixture = useTestHost({ scope: 'file' });
let fake: ModelServer;
useModelServer((s) => (fake = s));
beforeEach(async () => {
  fake.setScript([]);
  await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
});

const lastUserText = (body: { messages: Array<{ role: string; content: unknown }> }) => {
  const users = body.messages.filter((m) => m.role === 'user');
  const c = users[users.length - 1]!.content;
  return typeof c === 'string' ? c : (c as Array<{ text?: string }>).map((p) => p.text ?? '').join('');
};
const disk = (rel: string) => readFileSync(path.join(fixture.dir, rel), 'utf8').replace(/^\ufeff/, '');

function failingTool(name: string, outcomes: Array<string | null>): AgentTool {
  let n = 0;
  return {
    name,
    label: toolDisplayName(name),
    description: 'test tool',
    parameters: Type.Object({}),
    async execute() {
      const o = outcomes[Math.min(n++, outcomes.length - 1)];
      if (o) throw new Error(o);
      return { content: [{ type: 'text', text: '完成' }], details: {} };
    },
  };
}

describe('a turn on the agent line', () => {
  it('streams the answer, sends the working-folder prefix, counts usage and writes through a real tool; the edit can be rolled back', async () => {
    const dir = fixture.dir;
    writeFileSync(path.join(dir, 'notes.md'), '旧内容');
    const { store, toasts } = makeStore({ tools: () => createFileTools({ getWsRoot: () => dir, getProject: () => null, persist: () => {} }) });
    useWorkingFoldersStore().setAgentCwd(dir);
    fake.setScript([
      { toolCalls: [{ name: 'write_file', arguments: { path: 'notes.md', content: '新内容' } }], usage: { prompt_tokens: 120, completion_tokens: 8, total_tokens: 128 } },
      { text: '已写好笔记。', splitEvents: true, usage: { prompt_tokens: 150, completion_tokens: 6, total_tokens: 156 } },
    ]);
    await store.send('把笔记改成新内容');
    const s = store.state('main');
    expect(s.messages.map((m) => m.role)).toEqual(['user', 'assistant', 'assistant']);
    expect(s.messages[0]).toMatchObject({ text: '把笔记改成新内容', modelTurnId: 'main:turn:1' });
    expect((s.messages[2] as AssistantChatMessage).text).toBe('已写好笔记。');
    expect(lastUserText(fake.requests[0]!.body)).toBe(`【当前工作目录】\n${dir}\n你在此目录里用文件 / 终端 / 检索工具完成用户交代的任务。\n\n把笔记改成新内容`);
    expect(disk('notes.md')).toBe('新内容');
    expect(s.usage.totals).toMatchObject({ requests: 2, input: 270 });
    const card = (s.messages[1] as AssistantChatMessage).toolCalls[0]!;
    expect(card).toMatchObject({ name: 'write_file', status: 'done', editAction: 'write', before: '旧内容', editRoot: dir, diffPath: 'notes.md' });
    expect(s.runtime?.toolOperations.length ?? 0).toBeGreaterThan(0);

    // A card whose stored root points at another folder is refused and that folder keeps its file.
    const other = path.join(dir, '..', path.basename(dir) + '-other');
    mkdirSync(other, { recursive: true });
    writeFileSync(path.join(other, 'notes.md'), '别的目录');
    const forged: ToolCallCard = { ...card, editRoot: other };
    expect(await store.rollbackEdit(forged)).toBe(false);
    expect(toasts.at(-1)).toEqual({ text: ROLLBACK_REFUSED_TEXT, kind: 'err' });
    expect(readFileSync(path.join(other, 'notes.md'), 'utf8')).toBe('别的目录');
    expect(await store.rollbackEdit({ ...card, diffPath: '../' + path.basename(other) + '/notes.md' })).toBe(false);
    expect(readFileSync(path.join(other, 'notes.md'), 'utf8')).toBe('别的目录');

    expect(await store.rollbackEdit(card)).toBe(true);
    expect(disk('notes.md')).toBe('旧内容');
    expect(card.rolledBack).toBe(true);
    expect(toasts.at(-1)!.text).toBe('已撤销：notes.md 已恢复到本次编辑前');
  });

  it('without a chosen text model answers the no-model message and adds no user message', async () => {
    await pointSitesAt(fake, null);
    const { store } = makeStore();
    await store.send('你好');
    expect(store.state('main').messages).toEqual([{ id: expect.any(String), role: 'error', text: NO_MODEL_TEXT }]);
    expect(fake.requests).toHaveLength(0);
  });

  it('refuses to send while compacting, without adding the message', async () => {
    const { store } = makeStore();
    store.state('main').compacting = true;
    await store.send('在吗');
    expect(store.state('main').messages.map((m) => [m.role, m.text])).toEqual([['error', COMPACTING_TEXT]]);
  });

  it('a model without image input refuses an image attachment and stays usable', async () => {
    await pointSitesAt(fake, { siteId: 'deepseek', modelName: 'deepseek-chat' });
    const { store } = makeStore({ extra: { readImage: async () => new Uint8Array([137, 80, 78, 71]) } });
    await store.send('看看这张图', undefined, 'auto', [{ path: '/tmp/a.PNG', ext: 'PNG' }]);
    const s = store.state('main');
    expect(s.messages.map((m) => m.role)).toEqual(['user', 'error']);
    expect(s.messages[1]!.text).toBe(IMAGE_REFUSED_TEXT);
    expect(fake.requests).toHaveLength(0);
    fake.setScript([{ text: '好的' }]);
    await store.send('那就文字说');
    expect(s.messages.at(-1)).toMatchObject({ role: 'assistant', text: '好的' });
  });
});

describe('image attachments', () => {
  it('reads an image from the host (by its path under the working folder when the absolute one is gone) and sends it with the text', async () => {
    const dir = fixture.dir;
    const png = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108020000009077533e', 'hex');
    writeFileSync(path.join(dir, 'ref.png'), png);
    const { store } = makeStore();
    useWorkingFoldersStore().setAgentCwd(dir);
    fake.setScript([{ text: '看到了' }]);
    await store.send('看图', undefined, 'auto', [
      { path: path.join(dir, 'ref.png'), rel: 'ref.png', ext: 'png' },
      { path: '/nowhere/moved.JPG', rel: 'ref.png', ext: 'JPG' },
      { path: path.join(dir, 'notes.txt'), ext: 'txt' },
    ]);
    const last = fake.requests[0]!.body.messages.at(-1) as { content: Array<{ type: string; image_url?: { url: string } }> };
    const images = last.content.filter((c) => c.type === 'image_url').map((c) => c.image_url!.url);
    expect(images).toEqual([`data:image/png;base64,${png.toString('base64')}`, `data:image/jpeg;base64,${png.toString('base64')}`]);
    expect(store.state('main').messages[0]).toMatchObject({ role: 'user', text: '看图' });
  });
});

describe('the tool failure guard', () => {
  const call = { toolCalls: [{ name: 'export_jianying', arguments: {} }] };

  it('stops the run at the third identical failure with a notice led by the tool display name', async () => {
    const { store } = makeStore({ tools: () => [failingTool('export_jianying', ['剪映草稿目录被占用'])] });
    fake.setScript([call, call, call, call, { text: '不该到这里' }]);
    await store.send('导出草稿');
    const s = store.state('main');
    const notice = s.messages.filter((m) => m.role === 'error').map((m) => m.text);
    expect(notice).toHaveLength(1);
    expect(notice[0]!.startsWith(`${toolDisplayName('export_jianying')}暂未完成\n`)).toBe(true);
    expect(notice[0]).toContain('连续尝试 3 次仍未成功');
    const cards = s.messages.flatMap((m) => (m.role === 'assistant' ? m.toolCalls : []));
    expect(cards.map((c) => [c.status, c.result])).toEqual(Array(3).fill(['error', '剪映草稿目录被占用']));
    expect(fake.requests).toHaveLength(3);
    expect(s.busy).toBe(false);
    expect(s.toolFailureStopped).toBe(true);
  });

  it('a success in between starts the count again', async () => {
    const { store } = makeStore({ tools: () => [failingTool('export_jianying', ['剪映草稿目录被占用', '剪映草稿目录被占用', null, '剪映草稿目录被占用', '剪映草稿目录被占用'])] });
    fake.setScript([call, call, call, call, call, { text: '导出完成一半，请检查目录' }]);
    await store.send('导出草稿');
    const s = store.state('main');
    expect(s.messages.filter((m) => m.role === 'error')).toEqual([]);
    expect(s.messages.at(-1)).toMatchObject({ role: 'assistant', text: '导出完成一半，请检查目录' });
  });
});

describe('editing and deleting turns', () => {
  it('edits a sent message: the next request holds the transcript before that turn and the new text', async () => {
    const { store } = makeStore();
    fake.setScript([{ text: '第一答' }, { text: '第二答' }, { text: '改后的答' }]);
    await store.send('第一问');
    await store.send('第二问');
    const s = store.state('main');
    const second = s.messages.find((m) => m.role === 'user' && m.text === '第二问')!;
    await store.editAndResend(second.id, '第二问（改）');
    expect(s.messages.map((m) => m.text)).toEqual(['第一问', '第一答', '第二问（改）', '改后的答']);
    const sent = fake.requests[2]!.body.messages.filter((m: { role: string }) => m.role !== 'system');
    expect(sent.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant', 'user']);
    expect(lastUserText(fake.requests[2]!.body)).toBe('第二问（改）');
  });

  it('deleting a reply keeps the user message in the conversation and the transcript', async () => {
    const { store } = makeStore();
    fake.setScript([{ text: '要删的答' }, { text: '下一答' }]);
    await store.send('问题');
    const s = store.state('main');
    store.deleteMessage(s.messages[1]!.id);
    expect(s.messages.map((m) => m.text)).toEqual(['问题']);
    expect((s.agent!.state.messages as Array<{ role: string }>).map((m) => m.role)).toEqual(['user']);
    await store.send('继续');
    expect(fake.requests[1]!.body.messages.filter((m: { role: string }) => m.role === 'user')).toHaveLength(2);
  });

  it('editing a message whose turn was summarised resumes from the summary alone', async () => {
    const { store, toasts } = makeStore();
    fake.setScript([{ text: '答' }, { text: '从摘要续答' }]);
    await store.send('旧问题');
    const s = store.state('main');
    store.state('main').agent!.state.messages = [{ role: 'compactionSummary', summary: '早前讨论了旧问题', tokensBefore: 9000, timestamp: 1 } as never];
    await store.editAndResend(s.messages[0]!.id, '新问题');
    expect(toasts.map((t) => t.text)).toContain('该消息已归入摘要，已基于摘要分支重开（IDE 式从该点重推理）');
    const sent = fake.requests[1]!.body.messages.filter((m: { role: string }) => m.role !== 'system');
    expect(sent).toHaveLength(2);
    expect(lastUserText({ messages: [sent[0]] })).toContain('早前讨论了旧问题');
    expect(s.messages.map((m) => m.text)).toEqual(['新问题', '从摘要续答']);
  });
});

describe('closing and checkpoints', () => {
  it('checkpoints every live session; a failure is named in an error toast', async () => {
    const { store, toasts } = makeStore();
    store.state('main');
    store.setActive('a');
    store.setActive('b');
    const asked: string[] = [];
    store.setCallbacks({
      onCheckpoint: async (id) => {
        asked.push(id);
        if (id === 'a') throw new Error('磁盘已满');
      },
    });
    await store.checkpointAllRuntimeSessions();
    expect(asked.sort()).toEqual(['a', 'b', 'main']);
    expect(toasts).toContainEqual({ text: '会话「a」关闭前归档失败，请检查会话存储。', kind: 'err' });
  });

  it('a tool without a checkpoint handler is refused before it runs', async () => {
    const dir = fixture.dir;
    const { store } = makeStore({ tools: () => createFileTools({ getWsRoot: () => dir, getProject: () => null, persist: () => {} }) });
    store.setCallbacks({});
    fake.setScript([{ toolCalls: [{ name: 'write_file', arguments: { path: 'x.md', content: 'x' } }] }, { text: '好' }]);
    await store.send('写个文件');
    const card = (store.state('main').messages[1] as AssistantChatMessage).toolCalls[0]!;
    expect(card.status).toBe('error');
    expect(card.result).toContain('缺少会话持久化处理器，已阻止工具运行。');
    expect(existsSync(path.join(dir, 'x.md'))).toBe(false);
  });
});

describe('running turns: queue, stop and manual compaction', () => {
  it('a message typed during a run is queued as a follow-up and answered after the run', async () => {
    const { store } = makeStore();
    fake.setScript([{ text: '慢的第一答', delayMs: 300 }, { text: '排队的答' }]);
    const first = store.send('第一问');
    const s = store.state('main');
    while (!s.busy) await new Promise((r) => setTimeout(r, 5));
    await store.send('插一句');
    expect(s.queuedCount).toBe(1);
    await first;
    await s.agent!.waitForIdle();
    for (let i = 0; i < 50 && fake.requests.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
    await s.agent!.waitForIdle();
    expect(s.messages.filter((m) => m.role !== 'user').map((m) => m.text)).toEqual(['慢的第一答', '排队的答']);
    expect(lastUserText(fake.requests[1]!.body)).toBe('插一句');
    expect(s.queuedCount).toBe(0);
  });

  it('stopping a run ends it without an error message and the next message starts fresh', async () => {
    const { store } = makeStore();
    fake.setScript([{ text: '很长很长的回答', delayMs: 2000 }, { text: '新回答' }]);
    const run = store.send('讲个长故事');
    const s = store.state('main');
    // Stopped while the long answer is on its way (the model is reached after the site's binding is made).
    while (!s.busy || fake.requests.length === 0) await new Promise((r) => setTimeout(r, 5));
    store.abort();
    await run;
    expect(s.busy).toBe(false);
    expect(s.messages.filter((m) => m.role === 'error')).toEqual([]);
    await store.send('换个短的');
    expect(s.messages.at(-1)).toMatchObject({ role: 'assistant', text: '新回答' });
  });

  it('"立即压缩" on a small context says it is below the trigger', async () => {
    const { store, toasts } = makeStore();
    fake.setScript([{ text: '答' }]);
    await store.send('问');
    await store.compactNow();
    expect(toasts.at(-1)!.text).toMatch(/^当前上下文约 \d+k，未达压缩线（115k），无需压缩$/);
    store.resetChat();
    await store.compactNow();
    expect(toasts.at(-1)!.text).toBe('当前会话没有可压缩的上下文');
  });
});

describe('the pipeline driver seam', () => {
  it('calls the driver at its points of a workspace turn and lends it the host', async () => {
    const dir = fixture.dir;
    const calls: string[] = [];
    let lent: import('./driver').ChatPipelineHost | null = null;
    const work = { id: 'w1', name: '雪夜', shots: [{}, {}], assets: [{}], voiceProfiles: [], episodes: [] };
    const works = {
      current: work,
      list: [],
      getProjectById: () => work,
      refreshProjectFromDisk: async () => work,
      persistProject: async () => true,
    };
    const { store } = makeStore({
      tools: () => createFileTools({ getWsRoot: () => dir, getProject: () => null, persist: () => {} }),
      services: { projects: () => works as never, workRoot: async () => dir },
      extra: {
        pipelineDriverFactory: (host) => {
          lent = host;
          return {
            ...inactivePipelineDriver(),
            isActive: () => true,
            restoreFailedRecord: () => void calls.push('restore'),
            seedTodosForMessage: (_s, text) => void calls.push(`seed:${text}`),
            workspaceBlocks: () => ({ lineLabel: '漫剧', lineRules: '本线规则', visualEmployee: '【视觉员工】甲' }),
            productImagesForTurn: async () => {
              calls.push('images');
              return [];
            },
            recordWriteArtifact: (_s, p) => void calls.push(`artifact:${p}`),
            afterIdle: async (_s, results) => {
              calls.push(`idle:${results.map((r) => `${r.tool}/${r.ok}/${r.artifact ?? ''}`).join(',')}`);
              return true;
            },
          };
        },
      },
    });
    store.setActiveLine('workspace');
    store.setActive('ws');
    fake.setScript([{ toolCalls: [{ name: 'write_file', arguments: { path: 'ep1.md', content: '第一集' } }] }, { text: '写好了' }]);
    await store.send('写第一集');
    await store.state('ws').agent!.waitForIdle();
    for (let i = 0; i < 20 && !calls.some((c) => c.startsWith('idle')); i++) await new Promise((r) => setTimeout(r, 5));
    expect(calls).toEqual(['seed:写第一集', 'restore', 'images', 'artifact:ep1.md', 'idle:write_file/true/ep1.md']);
    expect(lastUserText(fake.requests[0]!.body)).toBe(
      '【当前项目状态】\n当前已打开作品「雪夜」（漫剧，分镜 2 个 / 资产 1 个 / 声音档案 0 条）。需要落盘或读写本作品工作区文件可直接进行，无需再让用户新建项目。\n本线规则\n\n【视觉员工】甲\n\n写第一集',
    );
    expect(lent!.activeSession().sessionId).toBe('ws');
    expect(lent!.retryDelayMs(4)).toBe(20000);
    expect(store.state('ws').projectId).toBe('w1');
  });
});

describe('restoring a session', () => {
  it('a stored runtime seeds the next agent, cut before an unanswered tool step, and the state is handed back with a fresh runtime', async () => {
    const { store } = makeStore();
    const stored = {
      schemaVersion: 2,
      runtimeProfile: 'general',
      runtimeProfileVersion: 1,
      providerId: 'openai-compatible',
      modelId: 'fake-model',
      thinkingLevel: 'off',
      messages: [
        { role: 'user', content: [{ type: 'text', text: '昨天的问题' }], appTurnId: 'old:turn:1', timestamp: 1 },
        { role: 'assistant', content: [{ type: 'text', text: '昨天的回答' }], api: 'openai-completions', provider: 'custom', model: 'fake-model', usage: { input: 5, output: 1, cacheRead: 0, cacheWrite: 0, totalTokens: 6 }, stopReason: 'stop', timestamp: 2 },
        { role: 'assistant', content: [{ type: 'toolCall', id: 'dangling', name: 'read_file', arguments: {} }], api: 'openai-completions', provider: 'custom', model: 'fake-model', usage: {}, stopReason: 'toolUse', timestamp: 3 },
      ],
      toolOperations: [],
      savedAt: 3,
    };
    store.setActive('old');
    store.restoreRuntimeSession('old', stored);
    store.loadMessages([
      { id: 'u1', role: 'user', text: '昨天的问题', modelTurnId: 'old:turn:1' },
      { id: 'a1', role: 'assistant', text: '昨天的回答', thinking: '', toolCalls: [] },
    ]);
    fake.setScript([{ text: '今天接着说' }]);
    await store.send('继续昨天的');
    const sent = fake.requests[0]!.body.messages.filter((m: { role: string }) => m.role !== 'system');
    expect(sent.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant', 'user']);
    expect(store.state('old').messages.at(-2)).toMatchObject({ role: 'user', modelTurnId: 'old:turn:2' });
    const snapshot = store.getRuntimeSessionState('old') as { runtime: { messages: Array<{ role: string }> }; messages: unknown[] };
    expect(snapshot.runtime.messages.map((m) => m.role)).toEqual(['user', 'assistant', 'user', 'assistant']);
    expect(snapshot.messages).toHaveLength(4);
  });
});
