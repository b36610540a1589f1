// @vitest-environment node
// Automatic retries of a plain conversation, on a scripted stream and a
// hand-driven clock: the fixed back-off, the labels and the final message.
import type { StreamFn } from '@mariozechner/pi-agent-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { setTextState } from '@/textModels';
import { type ModelServer, makeStore, pointSitesAt, startModelServer } from '@tests/support/fixtures/chatLoopFixture';
import type { AssistantChatMessage } from './types';

let fake: ModelServer;
beforeAll(async () => {
  fake = await startModelServer({});
});
afterAll(() => {
  setTextState(null);
  return fake.stop();
});
beforeEach(() => pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' }));

const ZERO = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };

/** A stream function answering the turns in order (an error text or an answer). */
function scripted(turns: Array<{ text?: string; error?: string }>): StreamFn & { calls: number } {
  const fn = ((model: { api: string; provider: string; id: string }) => {
    const t = turns[Math.min(fn.calls++, turns.length - 1)]!;
    const base = { role: 'assistant', content: [] as unknown[], api: model.api, provider: model.provider, model: model.id, usage: ZERO, stopReason: 'stop', timestamp: 0 };
    const final = t.error ? { ...base, stopReason: 'error', errorMessage: t.error } : { ...base, content: [{ type: 'text', text: t.text }] };
    const events = t.error
      ? [{ type: 'start', partial: base }, { type: 'error', reason: 'error', error: final }]
      : [{ type: 'start', partial: base }, { type: 'text_delta', contentIndex: 0, delta: t.text, partial: final }, { type: 'done', reason: 'stop', message: final }];
    return {
      async *[Symbol.asyncIterator]() {
        for (const e of events) yield e;
      },
      result: async () => final,
    };
  }) as unknown as StreamFn & { calls: number };
  fn.calls = 0;
  return fn;
}

function clock() {
  const pending: Array<{ fn: () => void; ms: number; id: number }> = [];
  let next = 1;
  return {
    pending,
    timers: {
      setTimeout: ((fn: () => void, ms = 0) => {
        if (!ms) return globalThis.setTimeout(fn, 0);
        const id = next++;
        pending.push({ fn, ms, id });
        return id;
      }) as unknown as typeof setTimeout,
      clearTimeout: ((id: number) => {
        const i = pending.findIndex((p) => p.id === id);
        if (i >= 0) pending.splice(i, 1);
        else globalThis.clearTimeout(id);
      }) as unknown as typeof clearTimeout,
    },
  };
}

describe('retrying transient failures', () => {
  it.each([
    ['the first failure waits 3 s', 0, 'HTTP 503 Service Unavailable', '站点服务波动（HTTP 503），3 秒后自动重试本次对话（1/10）…', 3000],
    ['the fourth failure after three retries waits 20 s', 3, 'request timed out', '请求超时，20 秒后自动重试本次对话（4/10）…', 20000],
    ['a 429 naming no available channel gets the no-channel label', 0, '429 no available channels for model', '站点无可用渠道（HTTP 429），3 秒后自动重试本次对话（1/10）…', 3000],
  ])('%s', async (_name, before, error, notice, delay) => {
    const c = clock();
    const { store } = makeStore({ extra: { agentOptions: { streamFn: scripted([{ error }]) }, timers: c.timers } });
    store.state('main').stageRetry = before;
    await store.send('你好');
    const s = store.state('main');
    expect(s.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', '你好'],
      ['notice', notice],
    ]);
    expect(c.pending.map((p) => p.ms)).toEqual([delay]);
  });

  it('the eleventh consecutive failure gives the final message and no further retry', async () => {
    const c = clock();
    const { store } = makeStore({ extra: { agentOptions: { streamFn: scripted([{ error: 'HTTP 502 bad gateway' }]) }, timers: c.timers } });
    store.state('main').stageRetry = 10;
    await store.send('你好');
    const last = store.state('main').messages.at(-1)!;
    expect(last.role).toBe('error');
    expect(last.text.startsWith('站点服务波动（HTTP 502）连续 10 次重试未恢复：')).toBe(true);
    expect(last.text.endsWith('\n网络恢复后请重新发送。')).toBe(true);
    expect(c.pending).toEqual([]);
  });

  it('a fired retry continues the conversation, and a clean run resets the count; a new send cancels a pending retry', async () => {
    const c = clock();
    const stream = scripted([{ error: 'fetch failed' }, { text: '恢复了' }, { error: 'fetch failed' }, { text: '新的回答' }]);
    const { store } = makeStore({ extra: { agentOptions: { streamFn: stream }, timers: c.timers } });
    await store.send('你好');
    const s = store.state('main');
    expect(s.stageRetry).toBe(1);
    c.pending.shift()!.fn();
    await new Promise((r) => globalThis.setTimeout(r, 20));
    await s.agent!.waitForIdle();
    expect((s.messages.at(-1) as AssistantChatMessage).text).toBe('恢复了');
    expect(s.stageRetry).toBe(0);
    // The next failure plans a retry; sending again cancels it.
    await store.send('再来');
    expect(c.pending).toHaveLength(1);
    const stale = c.pending[0]!.fn;
    await store.send('换个问题');
    expect(c.pending).toHaveLength(0);
    stale();
    await new Promise((r) => globalThis.setTimeout(r, 20));
    expect(stream.calls).toBe(4);
    expect(s.messages.filter((m) => m.role === 'error')).toEqual([]);
  });

  it('a non-transient failure is shown at once without a retry', async () => {
    const c = clock();
    const { store } = makeStore({ extra: { agentOptions: { streamFn: scripted([{ error: '401 invalid api key' }]) }, timers: c.timers } });
    await store.send('你好');
    expect(store.state('main').messages.at(-1)).toMatchObject({ role: 'error' });
    expect(store.state('main').messages.at(-1)!.text.startsWith('对话请求失败：')).toBe(true);
    expect(c.pending).toEqual([]);
  });
});

describe('compaction outcomes', () => {
  const long = '很长的历史'.repeat(20000);
  const history = () => {
    const list: Array<Record<string, unknown> & { role: string }> = [];
    for (let i = 0; i < 6; i++) {
      list.push({ role: 'user', content: [{ type: 'text', text: `${i}:${long}` }], appTurnId: `s:turn:${i + 1}`, timestamp: i });
      list.push({ role: 'assistant', content: [{ type: 'text', text: '收到' }], api: 'openai-completions', provider: 'custom', model: 'm', usage: ZERO, stopReason: 'stop', timestamp: i });
    }
    return { schemaVersion: 2, runtimeProfile: 'general', runtimeProfileVersion: 1, providerId: '', modelId: '', thinkingLevel: '', messages: list, toolOperations: [], savedAt: 0 };
  };

  it('a manual compaction whose summary fails trims the earliest messages and says why', async () => {
    const { store, toasts } = makeStore({ extra: { agentOptions: { summarize: async () => { throw new Error('摘要模型超时'); } } } });
    store.restoreRuntimeSession('main', history());
    await store.compactNow();
    const s = store.state('main');
    const kept = (s.agent!.state.messages as unknown[]).length;
    expect(kept).toBeLessThan(12);
    expect(toasts.at(-1)).toEqual({ text: `自动摘要失败，已紧急裁掉最早 ${12 - kept} 条消息保住会话（无摘要、不可恢复）。关键结论请让 AiMirel 重新确认后再继续。（摘要失败原因：摘要模型超时）`, kind: 'warn' });
    expect(s.lastCompaction).not.toBeNull();
  });

  it('with automatic compaction off, a context overflow still starts one emergency compaction, which summarises and says to send again', async () => {
    const config = () => ({ compactionEnabled: false, compactionThresholdPercent: 90, systemSkillsEnabled: true, enabledSystemSkills: [], jianyingDraftRoot: '' });
    const { store, toasts } = makeStore({ services: { config }, extra: { agentOptions: { streamFn: scripted([{ error: 'context length exceeded: maximum context is 128000 tokens' }]), summarize: async () => '## 摘要' } } });
    store.restoreRuntimeSession('main', history());
    await store.send('继续');
    for (let i = 0; i < 50 && !toasts.some((t) => t.text.startsWith('紧急压缩完成')); i++) await new Promise((r) => setTimeout(r, 10));
    const texts = toasts.map((t) => t.text);
    expect(texts).toContain('上下文占用过高，正在紧急压缩，完成后请重新发送…');
    expect(texts).toContain('紧急压缩完成，上下文已回落：请重新发送上一条消息');
    expect(texts.filter((t) => t.startsWith('上下文占用过高'))).toHaveLength(1);
    expect(store.state('main').messages.at(-1)!.text.startsWith('对话请求失败：')).toBe(true);
    expect((store.state('main').agent!.state.messages[0] as { role: string }).role).toBe('compactionSummary');
  });
});
