// @vitest-environment node
// The agent's model record and stream against the fake model server: text,
// reasoning levels, tool calls streamed in pieces, and the stream-end repair.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Context } from '@mariozechner/pi-ai';
import { type ModelServer, startModelServer } from '../../../scripts/fakes/model-server.mjs';
import { buildModel, emptyProvider, routesThroughGateway, streamAgentText, thinkingSettings } from './index';

const KEY = 'sk-agent-0123456789';
let fake: ModelServer;
beforeAll(async () => {
  fake = await startModelServer({ key: KEY });
});
afterAll(() => fake.stop());

function model(over: Record<string, unknown> = {}) {
  const t = thinkingSettings({ thinking: { levels: ['low', 'high', 'max'], effortMap: { max: 'maximum' } } });
  return buildModel({
    ...emptyProvider(),
    siteId: 'fake',
    baseUrl: `${fake.url}/v1`,
    apiKey: KEY,
    model: 'fake-model',
    reasoning: true,
    thinkingLevels: t.supportedLevels,
    thinkingLevelMap: t.levelMap,
    ...over,
  });
}

const context: Context = {
  systemPrompt: '你是助手',
  messages: [{ role: 'user', content: '读一下 a.md', timestamp: 0 }],
  tools: [{ name: 'read_file', description: '读文件', parameters: { type: 'object', properties: { path: { type: 'string' } } } as never }],
};

describe('agent stream', () => {
  it('streams text and a tool call whose arguments arrive in pieces', async () => {
    fake.setScript([{ text: '好的，我先读取文件。', toolCalls: [{ name: 'read_file', arguments: { path: 'outputs/第1集.md' } }], splitEvents: true }]);
    const events: string[] = [];
    const stream = streamAgentText(model(), context, { apiKey: KEY, reasoning: 'max', sessionId: 'conv-1' });
    for await (const e of stream) events.push(e.type);
    const message = await stream.result();
    expect(message.stopReason).toBe('toolUse');
    expect(message.content.find((c) => c.type === 'text')).toMatchObject({ text: '好的，我先读取文件。' });
    expect(message.content.find((c) => c.type === 'toolCall')).toMatchObject({ name: 'read_file', arguments: { path: 'outputs/第1集.md' } });
    expect(events.filter((e) => e === 'toolcall_delta').length).toBeGreaterThan(1);
    const body = fake.requests[0]!.body;
    expect(body.reasoning_effort).toBe('maximum');
    expect(body.prompt_cache_key).toBeUndefined();
    expect(fake.requests[0]!.headers.authorization).toBe(`Bearer ${KEY}`);
  });

  it('sets the prompt cache key and marks the system message for the caching site', async () => {
    fake.setScript([{ text: 'ok' }]);
    const stream = streamAgentText(model({ siteId: 'tkapi', model: 'GPT-5.6-mini' }), context, { apiKey: KEY, sessionId: ` ${'c'.repeat(80)} ` });
    await stream.result();
    const body = fake.requests[0]!.body;
    expect(body.prompt_cache_key).toBe('c'.repeat(64));
    expect(body.prompt_cache_options).toEqual({ mode: 'explicit' });
    expect(body.messages[0].content[0]).toMatchObject({ type: 'text', text: '你是助手', prompt_cache_breakpoint: { mode: 'explicit' } });
  });

  it('ends a stream cut off after content as a normal end', async () => {
    fake.setScript([{ text: '已经写完的回答', finish: null }]);
    const stream = streamAgentText(model(), context, { apiKey: KEY });
    const message = await stream.result();
    expect(message.content.find((c) => c.type === 'text')).toMatchObject({ text: '已经写完的回答' });
    expect(message.stopReason === 'stop' || message.stopReason === 'toolUse').toBe(true);
    expect(message.errorMessage).toBeUndefined();
  });

  it.each([
    ['https://api.example.com/v1/chat/completions', true],
    ['http://127.0.0.1:8080/v1', false],
    ['http://localhost:1/x', false],
    ['http://a.localhost/x', false],
    ['app://localhost/index.html', false],
  ])('routes %s through the gateway: %s', (url, gated) => {
    expect(routesThroughGateway(url, 'app://localhost')).toBe(gated);
  });
});
