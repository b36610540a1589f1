// @vitest-environment node
// The text-model layer against the fake model server: stream reading, finish
// reasons, retries, time-outs, key hygiene, thinking levels, and the packaged
// preset sites streaming a completion.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { loadSiteRegistry } from '@/sites/siteRegistry';
import { type ModelServer, startModelServer } from '../../../scripts/fakes/model-server.mjs';
import {
  TRUNCATED_TEXT,
  buildModel,
  clampThinkingLevelForModel,
  completeText,
  getActiveTextProvider,
  getSupportedThinkingLevelsForModel,
  inferContextWindow,
  reasoningFields,
  setAgentModel,
  getActiveTextProviderForUi,
  requestCompletion,
  setTextState,
  thinkingSettings,
} from './index';

const KEY = 'sk-fake-secret-0123456789';
let fake: ModelServer;
const realFetch = (u: string, i: RequestInit) => fetch(u, i);

beforeAll(async () => {
  fake = await startModelServer({ key: KEY });
});
afterAll(() => fake.stop());
beforeEach(() => fake.setScript([]));

const binding = (over: Record<string, unknown> = {}) => ({
  factory: 'createOpenAICompatible',
  baseUrl: `${fake.url}/v1`,
  apiKey: KEY,
  modelName: 'fake-model',
  ...over,
});

async function failureOf(p: Promise<unknown>): Promise<Error> {
  const e = await p.then(() => null, (err: unknown) => err);
  expect(e).toBeInstanceOf(Error);
  return e as Error;
}

describe('one completion', () => {
  it('reads events split across chunks once, reporting each piece', async () => {
    fake.setScript([{ text: '你好，世界！这是一段流式回答 🎬 完毕', splitEvents: true }]);
    const pieces: string[] = [];
    const text = await requestCompletion(binding(), { system: 's', user: 'u', apiFetch: realFetch, onDelta: (p) => pieces.push(p) });
    expect(text).toBe('你好，世界！这是一段流式回答 🎬 完毕');
    expect(pieces.join('')).toBe(text);
    const body = fake.requests[0]!.body;
    expect(body).toMatchObject({ model: 'fake-model', stream: true, max_tokens: 65536, messages: [{ role: 'system', content: 's' }, { role: 'user', content: 'u' }] });
  });

  it.each([
    [{ text: 'half an answer', finish: 'length' }, TRUNCATED_TEXT],
    [{ text: 'filtered', finish: 'content_filter' }, '文本输出被内容过滤器中断，结果不完整'],
    [{ text: 'odd', finish: 'weird' }, '文本输出异常结束（finish_reason=weird），结果不完整'],
    [{ text: '   ' }, '文本请求返回为空，请稍后重试或更换模型。'],
    [{ status: 503, body: 'Service   busy\n now' }, '文本请求失败：HTTP 503｜Service busy now'],
    // A stream cut off by the provider: its own words, not the empty-answer text.
    [{ streamError: { message: 'upstream overloaded, please retry', type: 'server_error' } }, '文本请求失败：upstream overloaded, please retry'],
    [{ text: '半句', streamError: 'quota exceeded' }, '文本请求失败：quota exceeded'],
  ])('fails an incomplete or refused answer: %j', async (turn, message) => {
    fake.setScript([turn]);
    expect((await failureOf(requestCompletion(binding(), { apiFetch: realFetch }))).message).toBe(message);
  });

  it('accepts a plain JSON answer and sends a key that already has its scheme unchanged', async () => {
    fake.setScript([{ text: 'json answer' }]);
    const asJson = (u: string, i: RequestInit) => fetch(u, { ...i, body: String(i.body).replace('"stream":true', '"stream":false') });
    expect(await requestCompletion(binding(), { apiFetch: asJson })).toBe('json answer');
    // The fake only accepts "Bearer <key>": a lower-case scheme is passed on as given and refused there.
    await failureOf(requestCompletion(binding({ apiKey: `bearer ${KEY}` }), { apiFetch: realFetch }));
    expect(fake.requests[1]!.headers.authorization).toBe(`bearer ${KEY}`);
  });

  it('builds /v1/chat/completions from a base with /v1/ and from a bare base', async () => {
    fake.setScript([{ text: 'a' }]);
    await requestCompletion(binding({ baseUrl: `${fake.url}/v1/` }), { apiFetch: realFetch });
    await requestCompletion(binding({ baseUrl: fake.url }), { apiFetch: realFetch });
    expect(fake.requests.map((r) => r.path)).toEqual(['/v1/chat/completions', '/v1/chat/completions']);
  });

  it('retries a network failure with a rebuilt request and never retries an abort', async () => {
    fake.setScript([{ text: 'after retries' }]);
    const waits: number[] = [];
    const bodies: unknown[] = [];
    let calls = 0;
    const flaky = (u: string, i: RequestInit) => {
      bodies.push(i.body);
      calls += 1;
      if (calls <= 2) return Promise.reject(new TypeError('fetch failed', { cause: new Error('connect ECONNREFUSED 127.0.0.1:1') }));
      return fetch(u, i);
    };
    const text = await requestCompletion(binding(), { apiFetch: flaky, wait: async (ms) => void waits.push(ms) });
    expect(text).toBe('after retries');
    expect(waits).toEqual([800, 1500]);
    expect(bodies).toHaveLength(3);

    const controller = new AbortController();
    let aborts = 0;
    const aborting = () => {
      aborts += 1;
      controller.abort();
      const e = new Error('The operation was aborted.');
      e.name = 'AbortError';
      return Promise.reject(e);
    };
    const e = await failureOf(requestCompletion(binding(), { apiFetch: aborting, signal: controller.signal, wait: async () => {} }));
    expect(e.name).toBe('AbortError');
    expect(aborts).toBe(1);

    // An abort during the wait before a retry ends the call at once: the wait gets a signal that the abort ends.
    const later = new AbortController();
    const offline = () => Promise.reject(new TypeError('fetch failed'));
    const endless = (_ms: number, signal?: AbortSignal) =>
      new Promise<void>((_, reject) => {
        signal?.addEventListener('abort', () => reject(new Error('wait ended')));
        later.abort();
      });
    expect((await failureOf(requestCompletion(binding(), { apiFetch: offline, signal: later.signal, wait: endless }))).name).toBe('AbortError');
  });

  it('times out while waiting and while reading with the two texts', async () => {
    fake.setScript([{ text: 'late', delayMs: 300 }]);
    expect((await failureOf(requestCompletion(binding(), { apiFetch: realFetch, timeoutMs: 50 }))).message).toBe(
      '文本请求超时：站点 4 分钟无响应，请重试（网络拥堵或站点过载）',
    );
    fake.setScript([{ text: 'never ends', hang: true }]);
    expect((await failureOf(requestCompletion(binding(), { apiFetch: realFetch, timeoutMs: 150 }))).message).toBe(
      '文本请求超时：站点 4 分钟内未完成响应，请重试',
    );
  });

  it('never puts the key in an error text', async () => {
    fake.setScript([{ status: 400, body: { error: `key ${KEY} is not valid for Bearer ${KEY}` } }]);
    const e = await failureOf(requestCompletion(binding(), { apiFetch: realFetch }));
    expect(e.message).toMatch(/^文本请求失败：HTTP 400/);
    expect(e.message).not.toContain(KEY);
    const wrong = await failureOf(requestCompletion(binding({ apiKey: 'sk-wrong-key-999999' }), { apiFetch: realFetch }));
    expect(wrong.message).toMatch(/HTTP 401/);
    expect(wrong.message).not.toContain('sk-wrong-key-999999');
  });
});

describe('thinking levels and windows', () => {
  const picky = { thinking: { levels: ['high', 'low', 'turbo'] } };
  it.each([
    ['medium', 'low'],
    ['minimal', 'low'],
    ['high', 'high'],
    ['off', 'off'],
    ['nonsense', 'low'],
  ])('a model with levels high and low clamps %s to %s', (asked, got) => {
    expect(getSupportedThinkingLevelsForModel(picky)).toEqual(['off', 'low', 'high']);
    expect(clampThinkingLevelForModel(picky, asked)).toBe(got);
  });

  it('runs a think model saved at ultra at max, with the request fields of its format', () => {
    const t = thinkingSettings({ think: true }, { saved: 'ultra' });
    expect([t.level, t.effort, t.legacyLevel]).toEqual(['max', 'max', 3]);
    expect(thinkingSettings({ think: true }, { explicit: 'OFF', saved: 'high' }).enabled).toBe(false);
    expect(thinkingSettings({ thinking: { levels: ['low'], requestFormat: 'deepseek' } }).requestFormat).toBe('deepseek');
  });

  it.each([
    ['openai', true, { reasoning_effort: 'e' }],
    ['openai', false, {}],
    ['deepseek', true, { thinking: { type: 'enabled' }, reasoning_effort: 'e' }],
    ['deepseek', false, { thinking: { type: 'disabled' } }],
    ['qwen', true, { enable_thinking: true }],
    ['qwen', false, {}],
    ['chat-template', true, { chat_template_kwargs: { on: true, effort: 'e', fixed: 1 } }],
    ['chat-template', false, {}],
  ] as const)('sends the reasoning fields of format %s (thinking %s)', (requestFormat, enabled, fields) => {
    const chatTemplateKwargs = { on: { $var: 'thinking.enabled' }, effort: { $var: 'thinking.effort' }, fixed: 1 };
    expect(reasoningFields({ requestFormat, enabled, effort: enabled ? 'e' : undefined, chatTemplateKwargs })).toEqual(fields);
  });

  it.each([
    ['GPT-5 mini', 400_000],
    ['gpt-5', 1_000_000],
    ['qwen-plus', 131_072],
    ['claude_sonnet 4', 1_000_000],
    ['something-else', 200_000],
  ])('infers the window of %s', (name, window) => {
    expect(inferContextWindow(name)).toBe(window);
  });

  it('builds the library model record', () => {
    const m = buildModel({ ...emptyProviderLike(), model: 'vendor/claude-3-haiku', siteId: 's' });
    expect(m.api).toBe('openai-completions');
    expect(m.compat.cacheControlFormat).toBe('anthropic');
    expect(buildModel({ ...emptyProviderLike(), model: 'muse-spark-1.2' }).api).toBe('openai-responses');
  });
});

function emptyProviderLike() {
  return {
    siteId: '', baseUrl: 'http://x', apiKey: 'k', model: '', input: ['text'], contextWindow: 1, maxTokens: 1, reasoning: false,
    thinkingLevel: 'off' as const, thinkingLevels: ['off' as const], thinkingLevelMap: thinkingSettings(null).levelMap, thinkingRequestFormat: 'openai' as const,
  };
}

describe('packaged preset sites', () => {
  const PRESETS = path.resolve(__dirname, '../../../resources/api-site-presets');
  const record = (id: string) => {
    const source = readFileSync(path.join(PRESETS, `${id}.ts`), 'utf8');
    return { id, sourceKind: 'builtin' as const, source, sourceHash: createHash('sha256').update(source).digest('hex') };
  };
  afterAll(() => setTextState(null));

  it.each([
    ['openai-compatible', 'chat', '/v1', { textModelId: 'fake-model' }],
    ['deepseek', 'deepseek-reasoner', '', {}],
    ['openai', 'gpt-4o-mini', '/v1', {}],
  ])('%s streams a completion from the fake server', async (siteId, modelName, suffix, extra) => {
    const config = normalizeApiSitesConfig({
      sites: { [siteId]: { enabled: true, publicInputValues: { baseUrl: fake.url + suffix, ...extra } } },
      activeModels: { text: { siteId, modelName } },
    });
    const registry = await loadSiteRegistry([record(siteId)], config);
    expect(registry.errors).toEqual([]);
    registry.sites[0]!.secretValues = { apiKey: KEY };
    registry.sites[0]!.secretStatus = { apiKey: true };
    setTextState(() => ({ registry, config }));
    fake.setScript([{ text: `来自 ${siteId} 的回答`, splitEvents: true }]);
    const deltas: string[] = [];
    const text = await completeText({ system: '你是助手', user: '你好', apiFetch: realFetch, onDelta: (_p, all) => deltas.push(all) });
    expect(text).toBe(`来自 ${siteId} 的回答`);
    expect(deltas.at(-1)).toBe(text);
    expect(fake.requests[0]!.path).toBe('/v1/chat/completions');
    const provider = await getActiveTextProvider();
    expect(provider.apiKey).toBe(KEY);
    if (siteId === 'deepseek') expect(fake.requests[0]!.body.reasoning_effort).toBe('medium');
    const agent = { state: {} as { model?: { id?: string; baseUrl?: string }; thinkingLevel?: unknown } };
    await setAgentModel(agent);
    expect(agent.state.model).toMatchObject({ id: provider.model, baseUrl: provider.baseUrl, provider: 'custom' });
    expect(agent.state.thinkingLevel).toBe(siteId === 'deepseek' ? 'medium' : 'off');
  });

  it('names a missing required input and never shows the key', async () => {
    const config = normalizeApiSitesConfig({ sites: { openai: { enabled: true } }, activeModels: { text: { siteId: 'openai', modelName: 'gpt-4o' } } });
    const registry = await loadSiteRegistry([record('openai')], config);
    setTextState(() => ({ registry, config }));
    const e = await failureOf(completeText({ system: '', user: 'x', apiFetch: realFetch }));
    expect(e.message).toBe('API 站点「OpenAI」未配置必填项（API 密钥），请先在「API 设置」填写 API 密钥。');
    expect((await getActiveTextProviderForUi()).model).toBe('');
    setTextState(() => ({ registry, config: normalizeApiSitesConfig({}) }));
    await expect(setAgentModel({ state: {} })).rejects.toThrow('当前未选择文本模型');
    expect((await failureOf(completeText({ system: '', user: 'x' }))).message).toBe(
      '当前未选择文本模型，请在Mirel助手输入框右下角「选择模型」中选定站点模型。',
    );
  });
});
