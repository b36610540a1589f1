// The chat store connected to its neighbours: the real pipeline driver (a
// workspace conversation on a work with an active record advances after a
// clean run and starts the next stage on handoff messages only), the
// notification centre for questions, the project tools' templates, and the
// workspace's read of the conversations for its merge notice.
import type { StreamFn } from '@mariozechner/pi-agent-core';
import { Type } from 'typebox';
import { getActivePinia } from 'pinia';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { COMIC_STEPS, ECOM_STEPS, copySteps, stepsForWork } from '@/pipeline';
import { chatSessions, setChatSessions } from '@/media/workspace/chatSessionsAccess';
import { MERGE_PAUSED_TEXT, MERGE_RUNNING_TEXT, pipelineMergeNotice } from '@/media/workspace/pipelineMerge';
import { emptyAsset } from '@/records/projectRecord';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { createPipelineDriver } from '../stageDriver';
import { bundleTemplate, record } from '@tests/support/fixtures/pipelineDriverFixture';
import { VISION_OPTIONS, VISION_QUESTION, VISION_SWITCH_TEXT } from '../stageDriver/texts';
import { agentAccess, setAgentAccess } from '@/shell/agentAccess';
import { answerSessionQuestion } from '../interactions/sessionRequests';
import { useChatInteractionsStore } from '../interactions/chatInteractions';
import { setTextState } from '@/textModels';
import { createAskTools } from '../tools/ask';
import type { AgentTool } from '@/pipeline/toolContract';
import { useWorkingFoldersStore } from '../assembly/workingFolders';
import { installChatAgent } from './install';
import { type ModelServer, makeStore, pointSitesAt, startModelServer } from '@tests/support/fixtures/chatLoopFixture';

const w = useWorksHost();
let fake: ModelServer;
beforeAll(async () => {
  fake = await startModelServer({});
});
afterAll(() => {
  setTextState(null);
  setAgentAccess(null);
  return fake.stop();
});

const ZERO = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };
type Turn = { text: string } | { tool: string; args?: Record<string, unknown> };

/** Answers the turns in order and keeps the messages each request carried; an aborted request ends as a real one does. */
function scripted(turns: Turn[]): StreamFn & { contexts: Array<Array<{ role: string; content: unknown }>> } {
  const fn = ((model: { api: string; provider: string; id: string }, context: { messages: Array<{ role: string; content: unknown }> }, options?: { signal?: AbortSignal }) => {
    const base = { role: 'assistant', api: model.api, provider: model.provider, model: model.id, usage: ZERO, timestamp: 0 };
    const start = { type: 'start', partial: { ...base, content: [] } };
    let final: Record<string, unknown>;
    let events: unknown[];
    if (options?.signal?.aborted) {
      final = { ...base, content: [], stopReason: 'aborted', errorMessage: 'Request was aborted' };
      events = [start, { type: 'error', reason: 'aborted', error: final }];
    } else {
      const t = turns[Math.min(fn.contexts.length, turns.length - 1)]!;
      fn.contexts.push(JSON.parse(JSON.stringify(context.messages)));
      final =
        'tool' in t
          ? { ...base, content: [{ type: 'toolCall', id: 'call-' + fn.contexts.length, name: t.tool, arguments: t.args ?? {} }], stopReason: 'toolUse' }
          : { ...base, content: [{ type: 'text', text: t.text }], stopReason: 'stop' };
      const delta = 'text' in t ? [{ type: 'text_delta', contentIndex: 0, delta: t.text, partial: final }] : [];
      events = [start, ...delta, { type: 'done', reason: final.stopReason, message: final }];
    }
    return {
      async *[Symbol.asyncIterator]() {
        for (const e of events) yield e;
      },
      result: async () => final,
    };
  }) as unknown as StreamFn & { contexts: Array<Array<{ role: string; content: unknown }>> };
  fn.contexts = [];
  return fn;
}

const text = (m: { content: unknown }): string =>
  typeof m.content === 'string' ? m.content : (m.content as Array<{ text?: string }>).map((p) => p.text ?? '').join('');

describe('the chat store with the pipeline driver', () => {
  it('a clean run that wrote the stage output advances the record and starts the next stage on the handoff transcript', async () => {
    await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
    const plan = { sourceKind: 'script', assetSource: 'pipeline_extract', aspectRatio: '9:16', videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'emp-a' } };
    const stream = scripted([{ tool: 'write_assets' }, { text: '资产已写好。' }, { text: '开始写分镜。' }]);
    const advances: boolean[] = [];
    // The stage tool stands in for the project tool: it adds the work's assets and names its output file.
    const writeAssets: AgentTool = {
      name: 'write_assets',
      label: '写入资产',
      description: 'test tool',
      parameters: Type.Object({}),
      async execute() {
        const work = projects.current!;
        work.assets.push(emptyAsset('character', '林舟', '', '少年，黑发'), emptyAsset('scene', '旧城', '', '雨夜街巷'));
        return { content: [{ type: 'text', text: '已写入 2 个资产' }], details: { rel: 'outputs/04_视觉部/资产.md' } };
      },
    };
    const { store: projects } = await openWork(w, { plan: plan });
    const { store } = makeStore({
      tools: () => [writeAssets],
      services: { projects: () => projects },
      extra: {
        agentOptions: { streamFn: stream },
        pipelineDriverFactory: (host) => {
          const driver = createPipelineDriver(host, {
            getWork: (id) => projects.getProjectById(id),
            saveWork: (work) => projects.persistProject(work),
            bundleTemplate: async () => bundleTemplate(),
            employeeBundlePath: async () => '',
          });
          const afterIdle = driver.afterIdle;
          driver.afterIdle = async (s, results) => {
            const advanced = await afterIdle(s, results);
            advances.push(advanced);
            return advanced;
          };
          return driver;
        },
      },
    });
    store.setActiveLine('workspace');
    store.driver.startPipeline(record('assets_extract', copySteps(stepsForWork('palvo', plan))));
    // The stage's required reading is done, so its write tool is allowed.
    store.state('main').readSkillPaths = ['QV/references/产线/漫剧/SKILL.md', 'QV/references/4-视觉部/资产组/SKILL.md'];
    await store.send('开始提取资产');

    await vi.waitFor(() => expect(stream.contexts).toHaveLength(3), { timeout: 5000 });
    // The advance starts the next stage's run, whose own after-run check settles first.
    await vi.waitFor(() => expect(advances).toEqual([false, true]), { timeout: 5000 });
    const s = store.state('main');
    expect(s.pipelineMeta?.stage).toBe('storyboard_bundle');
    // The next stage's request holds the handoff message and its stage prompt, none of the earlier turns.
    const next = stream.contexts[2]!;
    expect(next.map((m) => m.role)).toEqual(['user', 'user']);
    expect(text(next[0]!)).toContain('【流水线·当前阶段】storyboard_bundle');
    expect(text(next[1]!)).toContain('每镜写 9:16 的 content');
    expect(next.some((m) => text(m).includes('开始提取资产'))).toBe(false);
    expect(s.bundleTemplateContext).toMatchObject({ delivery: 'video-only' });
    // The conversation keeps the first turn and shows the stage prompt, without the employee's template, as the next user message.
    const users = s.messages.filter((m) => m.role === 'user').map((m) => m.text);
    expect(users).toHaveLength(2);
    expect(users[0]).toBe('开始提取资产');
    expect(text(next[1]!)).toContain(users[1]! + '\n\n');
    expect(users[1]).not.toContain('每镜写 9:16 的 content');
    expect(s.messages.at(-1)).toMatchObject({ role: 'assistant', text: '开始写分镜。' });
  });
});

describe("the workspace's read of the conversations", () => {
  it('merges an image batch with the comic run a conversation on the work holds, once the install has registered the store', () => {
    const { store } = makeStore();
    setChatSessions(null);
    const s = store.state('main');
    s.projectId = 'w-comic';
    s.pipelineMeta = record('comic_page_images', copySteps(COMIC_STEPS));
    const work = { id: 'w-comic' };
    expect(pipelineMergeNotice(work, chatSessions())).toBeNull();
    installChatAgent(getActivePinia()!);
    expect(pipelineMergeNotice(work, chatSessions())).toBe(MERGE_PAUSED_TEXT);
    s.generationExecutorActive = true;
    expect(pipelineMergeNotice(work, chatSessions())).toBe(MERGE_RUNNING_TEXT);
    expect(pipelineMergeNotice({ id: 'other' }, chatSessions())).toBeNull();
    setChatSessions(null);
  });
});

describe('questions without a view of their own', () => {
  it('wait in the notification centre the shell lists, are answered from there, and a stop withdraws them', async () => {
    await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
    const ask = { tool: 'ask_user', args: { question: '先做哪一集？', options: ['第一集', '第二集'] } };
    const stream = scripted([ask, { text: '好，先做第二集。' }, ask]);
    const { store } = makeStore({
      extra: { agentOptions: { streamFn: stream }, buildTools: async (_s, host) => createAskTools({ askUser: (q, o) => host.askUser(q, o) }) },
    });
    installChatAgent(getActivePinia()!);
    useWorkingFoldersStore().setAgentCwd(w.fx.dir);
    const run = store.send('帮我排一下制作顺序');
    await vi.waitFor(() => expect(agentAccess()!.pendingQuestions()).toHaveLength(1));
    expect(agentAccess()!.pendingQuestions()[0]).toMatchObject({ id: 'ask-main', label: '帮我排一下制作顺序', question: '先做哪一集？' });
    expect(useChatInteractionsStore().pendingAsks.get('main')?.options).toEqual(['第一集', '第二集']);
    expect(answerSessionQuestion('main', '第二集')).toBe(true);
    await run;
    await vi.waitFor(() => expect(store.state('main').busy).toBe(false));
    expect(agentAccess()!.pendingQuestions()).toEqual([]);
    expect(text(stream.contexts[1]!.at(-1)!)).toContain('用户回答：第二集');

    // A second question is withdrawn from the bar when the user stops the session.
    const second = store.send('再问一次');
    await vi.waitFor(() => expect(agentAccess()!.pendingQuestions()).toHaveLength(1));
    store.abort();
    await second;
    expect(agentAccess()!.pendingQuestions()).toEqual([]);
    expect(useChatInteractionsStore().pendingAsks.size).toBe(0);
    await vi.waitFor(() => expect(store.state('main').busy).toBe(false));
    expect(stream.contexts).toHaveLength(3);
  });
});

describe('the project tools in a conversation', () => {
  it('write_shots_bulk on a work with a named employee writes through the template contract its bundle stage keeps', async () => {
    await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
    const plan = { sourceKind: 'script', assetSource: 'pipeline_extract', aspectRatio: '9:16', videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'emp-a' } };
    const { store: projects } = await openWork(w, { plan: plan, episodes: [0] });
    // One field per shot: the employee's contract reads it, the default two-field contract would refuse it.
    const raw = '<<分镜开始>>\n雨夜，林舟推门而入\n<<换镜>>\n旧城街巷，灯影摇晃\n<<分镜结束>>';
    const stream = scripted([{ tool: 'write_shots_bulk', args: { raw } }, { text: '本集分镜已写入。' }]);
    const { store } = makeStore({
      services: { projects: () => projects },
      extra: {
        agentOptions: { streamFn: stream },
        buildTools: undefined,
        pipelineDriverFactory: (host) =>
          createPipelineDriver(host, {
            getWork: (id) => projects.getProjectById(id),
            saveWork: (work) => projects.persistProject(work),
            bundleTemplate: async () => bundleTemplate(),
            employeeBundlePath: async () => '',
          }),
      },
    });
    store.setActiveLine('workspace');
    store.driver.startPipeline(record('storyboard_bundle', copySteps(stepsForWork('palvo', plan))));
    await store.driver.continuePipeline();
    await vi.waitFor(() => expect(store.state('main').busy).toBe(false));

    const s = store.state('main');
    const card = s.messages.flatMap((m) => (m.role === 'assistant' ? m.toolCalls : [])).find((c) => c.name === 'write_shots_bulk');
    expect(card).toMatchObject({ status: 'done', result: '已整份写入分镜：解析 2 镜，新增 2 / 更新 0（项目「作品」，共 2 镜）。' });
    expect(projects.current!.shots.map((x) => x.content)).toEqual(['雨夜，林舟推门而入', '旧城街巷，灯影摇晃']);
    expect(s.bundleTemplateContext).toMatchObject({ mapping: { fields: ['content'] } });
  });
});

describe('product images of an e-commerce brief in a conversation', () => {
  it('a text-only model and the user choosing to switch models hold the turn: no request, the driver\'s answer shown', async () => {
    await pointSitesAt(fake, { siteId: 'deepseek', modelName: 'deepseek-chat' });
    const { store: projects } = await openWork(w, { line: 'ecom' });
    const stream = scripted([{ text: '不应发出' }]);
    const asked: Array<{ question: string; options?: string[] }> = [];
    const { store } = makeStore({
      services: { projects: () => projects },
      extra: {
        agentOptions: { streamFn: stream },
        pipelineDriverFactory: (host) =>
          createPipelineDriver(host, {
            getWork: (id) => projects.getProjectById(id),
            saveWork: (work) => projects.persistProject(work),
            productImages: async () => ['data:image/png;base64,iVBORw0KGgo='],
          }),
      },
    });
    store.setCallbacks({
      onCheckpoint: () => {},
      requestApproval: () => true,
      askUser: async (_id, question, options) => {
        asked.push({ question, options });
        return '换模型';
      },
    });
    store.setActiveLine('workspace');
    store.driver.startPipeline(record('ecom_brief', copySteps(ECOM_STEPS)));
    await store.send('开始写产品简报');

    expect(asked).toEqual([{ question: VISION_QUESTION, options: [...VISION_OPTIONS] }]);
    expect(stream.contexts).toHaveLength(0);
    expect(store.state('main').messages.map((m) => [m.role, m.text]).slice(-2)).toEqual([
      ['user', '开始写产品简报'],
      ['assistant', VISION_SWITCH_TEXT],
    ]);
  });
});
