// @vitest-environment node
// The agent factory and the sub-agent workers against the fake model server:
// the factory's refusals, a model switch inside a run, compaction in the turn
// preparation, and a read-only sub-agent reading a real folder.
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { Type } from 'typebox';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { NO_MODEL_TEXT } from '@/textModels';
import type { AgentTool } from '@/pipeline/toolContract';
import { GENERAL_PROFILE } from '../sessions/profiles';
import type { TranscriptMessage as TranscriptEntry } from '../sessions/runtimeState';
import type { SessionModel } from '../loop/types';
import { type ModelServer, pointSitesAt, useModelServer } from '@tests/support/fixtures/chatLoopFixture';
import type { SubagentRecord } from '../subagents/manager';
import { createAgent, SUMMARY_PREFIX } from './factory';
import { createWorkerFactory, subagentPrompt } from './subagentWorker';

const fixture = useTestHost({ scope: 'file' });
let fake: ModelServer;
useModelServer((s) => (fake = s));
beforeEach(async () => {
  fake.setScript([]);
  await pointSitesAt(fake, null);
});

const base = { profile: GENERAL_PROFILE, sessionId: 'sess-1', messages: [] as TranscriptEntry[] };

describe('the agent factory', () => {
  it('refuses without a model', async () => {
    const made = await createAgent({ ...base, tools: [], modelRef: null, currentModelRef: () => null });
    expect(made).toEqual({ error: NO_MODEL_TEXT });
  });

  it('a model switched during a run is used from the next model turn on', async () => {
    let ref: SessionModel = { siteId: 'openai-compatible', modelName: 'chat' };
    const switcher: AgentTool = {
      name: 'switch',
      label: '切换',
      description: '',
      parameters: Type.Object({}),
      async execute() {
        ref = { siteId: 'openai', modelName: 'gpt-4o-mini' };
        return { content: [{ type: 'text', text: '已切换' }], details: {} };
      },
    };
    const made = await createAgent({ ...base, tools: [switcher], modelRef: ref, currentModelRef: () => ref, systemPrompt: '系统' });
    if ('error' in made) throw new Error(made.error);
    fake.setScript([{ toolCalls: [{ name: 'switch', arguments: {} }] }, { text: '好' }]);
    await made.agent.prompt('开始');
    expect(fake.requests.map((r) => r.body.model)).toEqual(['fake-model', 'gpt-4o-mini']);
    expect(fake.requests[0]!.body.messages[0]).toMatchObject({ role: 'system', content: '系统' });
  });

  it('compacts a transcript past the trigger before the turn and hands the summary to the model', async () => {
    const ref = { siteId: 'openai-compatible', modelName: 'chat' };
    const long = '很长的历史'.repeat(20000);
    const history: TranscriptEntry[] = [];
    for (let i = 0; i < 6; i++) {
      history.push({ role: 'user', content: [{ type: 'text', text: `${i}:${long}` }], timestamp: i });
      history.push({ role: 'assistant', content: [{ type: 'text', text: '收到' }], api: 'openai-completions', provider: 'custom', model: 'm', usage: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } }, stopReason: 'stop', timestamp: i });
    }
    const events: string[] = [];
    let compacted: TranscriptEntry[] = [];
    const made = await createAgent({
      ...base,
      tools: [],
      modelRef: ref,
      currentModelRef: () => ref,
      messages: history,
      summarize: async () => '## 用户目标\n继续写',
      compaction: {
        onStart: () => events.push('start'),
        onEnd: () => events.push('end'),
        onCompacted: (e, m) => {
          events.push(`compacted ${e.before > e.after}`);
          compacted = m;
        },
      },
    });
    if ('error' in made) throw new Error(made.error);
    fake.setScript([{ text: '接着来' }]);
    await made.agent.prompt('继续');
    expect(events).toEqual(['start', 'end', 'compacted true']);
    expect(compacted[0]).toMatchObject({ role: 'compactionSummary', summary: '## 用户目标\n继续写' });
    const sent = fake.requests[0]!.body.messages as Array<{ role: string; content: unknown }>;
    expect(JSON.stringify(sent)).toContain(SUMMARY_PREFIX.trim());
    expect(sent.length).toBeLessThan(history.length);
    expect((made.agent.state.messages[0] as { role: string }).role).toBe('compactionSummary');
  });
});

describe('sub-agent workers', () => {
  it('a read-only worker reads its own folder, logs its tools and returns its last text; its prompt keeps it on task', async () => {
    await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
    writeFileSync(path.join(fixture.dir, 'brief.md'), '卖点：轻');
    const record: SubagentRecord = {
      id: 'sa1', parentSessionId: 'p', parentToolCallId: 'c', name: '调研员', task: '读 brief.md', profile: 'general', access: 'read',
      cwdPath: fixture.dir, projectId: '', status: 'running', createdAt: 0, updatedAt: 0, logs: [], toolOperations: [],
    };
    const stored: string[] = [];
    const logs: string[] = [];
    const factory = createWorkerFactory({
      isDesktop: () => true,
      parentSessionId: 'p',
      parentBasePrompt: () => '父提示',
      parentModel: () => ({ siteId: 'openai-compatible', modelName: 'chat' }),
      parentExecMode: () => 'full',
      parentReadSkills: () => [],
      ecomRoot: async () => '',
      parentTools: () => [],
      wrap: (t) => t,
      storeOperations: (_r, ops) => void stored.push(`ops:${ops.length}`),
    });
    const worker = factory(record, (e) => logs.push(e.text));
    fake.setScript([{ toolCalls: [{ name: 'read_file', arguments: { path: 'brief.md' } }] }, { text: '卖点是轻。' }]);
    const out = await worker.run('开始');
    expect(out).toEqual({ result: '卖点是轻。' });
    expect(logs).toEqual(['开始：读取文件', '读取文件：完成', '卖点是轻。']);
    expect(stored).toEqual(['ops:0']);
    const tools = (fake.requests[0]!.body.tools as Array<{ function: { name: string } }>).map((t) => t.function.name).sort();
    expect(tools).toEqual(['glob', 'grep', 'list_dir', 'read_file']);
    expect(fake.requests[0]!.body.messages[0].content).toBe(subagentPrompt('父提示', record));
    expect(subagentPrompt('父提示', record)).toContain('权限：只读，不得修改文件或运行终端\n当前工作目录：' + fixture.dir + '\n原始任务：读 brief.md');
  });
});
