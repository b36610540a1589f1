// @vitest-environment node
// Context compaction: settings, cut points, trimming, overflow errors, and a
// compaction whose summary the fake model server writes.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { type ModelServer, startModelServer } from '../../../../scripts/fakes/model-server.mjs';
import { buildModel, emptyProvider } from '@/textModels';
import {
  SUMMARY_SYSTEM,
  type TranscriptMessage,
  clampCompactionThresholdPercent,
  findFirstKeptIndex,
  isContextOverflowError,
  maybeCompact,
  resolveCompactionSettings,
  sumEstimates,
  toEstimateBudget,
  trimMessagesToFit,
} from './index';

const user = (text: string): TranscriptMessage => ({ role: 'user', content: text, timestamp: 0 });
const assistant = (text: string, call = false): TranscriptMessage => ({
  role: 'assistant',
  content: call ? [{ type: 'toolCall', id: 'c', name: 'read_file', arguments: { path: text } }] : [{ type: 'text', text }],
});
const result = (text: string): TranscriptMessage => ({ role: 'toolResult', toolName: 'read_file', content: [{ type: 'text', text }] });

describe('settings', () => {
  it.each([
    [5, 10],
    [99, 98],
    ['75.6', 76],
    ['abc', 90],
    [NaN, 90],
  ])('clamps %j to %d', (v, want) => expect(clampCompactionThresholdPercent(v)).toBe(want));

  it('derives the budgets from the window and scales them to the estimate', () => {
    const s = resolveCompactionSettings({ contextWindow: 128_000 }, { enabled: true, thresholdPercent: 90 });
    expect([s.triggerTokens, s.keepRecentTokens, s.summaryReserveTokens]).toEqual([115_200, 28_800, 16_384]);
    expect(toEstimateBudget(30_000, 100_000, 150_000)).toBe(20_000);
    expect(toEstimateBudget(30_000, 0, 150_000)).toBe(30_000);
  });
});

describe('cut points and trimming', () => {
  it('cuts at the assistant message that called the recent tool results', () => {
    const msgs = [user('开始'), assistant('a.md', true), result('x'.repeat(4000)), result('y'.repeat(4000))];
    expect(findFirstKeptIndex(msgs, 1500)).toBe(1);
  });

  it('drops the oldest messages with their tool results, keeping a leading summary', () => {
    const summary: TranscriptMessage = { role: 'compactionSummary', summary: '早前摘要', tokensBefore: 1, timestamp: 0 };
    const msgs = [summary, assistant('a', true), result('r'.repeat(400)), user('u'.repeat(400)), assistant('done')];
    const trimmed = trimMessagesToFit(msgs, 120);
    expect(trimmed[0]).toBe(summary);
    expect(trimmed.map((m) => m.role)).toEqual(['compactionSummary', 'user', 'assistant']);
  });

  it.each([
    ["This model's maximum context length is 128000 tokens", true],
    ['上下文长度超限', true],
    [new Error('bad', { cause: 'prompt is too long' }), true],
    ['undefined', false],
    ['rate limited', false],
  ])('isContextOverflowError(%j) is %s', (e, want) => expect(isContextOverflowError(e)).toBe(want));
});

describe('maybeCompact', () => {
  let fake: ModelServer;
  beforeAll(async () => {
    fake = await startModelServer({ key: 'sk-compact-000000' });
  });
  afterAll(() => fake.stop());

  const model = () => buildModel({ ...emptyProvider(), siteId: 's', baseUrl: `${fake.url}/v1`, apiKey: 'sk-compact-000000', model: 'fake-model', contextWindow: 2000 });
  const long = () => [
    user('请把第一集改写成分镜'),
    assistant('第一集分镜'.repeat(200)),
    user('继续第二集'),
    assistant('第二集分镜'.repeat(200)),
    user('第三集也写一下'),
    assistant('第三集完成'),
  ];

  it('never compacts three messages or a context below the trigger', async () => {
    const summarize = vi.fn();
    expect(await maybeCompact(long().slice(0, 3), { model: model(), apiKey: 'k', summarize, lastUpstreamInputTokens: 10_000 })).toBeUndefined();
    expect(await maybeCompact(long(), { model: { ...model(), contextWindow: 1_000_000 }, apiKey: 'k', summarize })).toBeUndefined();
    expect(summarize).not.toHaveBeenCalled();
  });

  it('replaces the older part with a summary the model writes', async () => {
    fake.setScript([{ text: '## 用户目标\n改写分镜\n## Critical Context\n第三集待写' }]);
    const events: string[] = [];
    const out = await maybeCompact(long(), {
      model: model(),
      apiKey: 'sk-compact-000000',
      summaryInstructions: '保留集数',
      fetch: (u, i) => fetch(u, i),
      onCompactionStart: () => events.push('start'),
      onCompacted: ({ before, after }) => events.push(`done ${before > after}`),
    });
    expect(events).toEqual(['start', 'done true']);
    expect(out![0]).toMatchObject({ role: 'compactionSummary', summary: '## 用户目标\n改写分镜\n## Critical Context\n第三集待写' });
    expect(out!.at(-1)).toMatchObject({ role: 'assistant' });
    expect(sumEstimates(out!)).toBeLessThan(sumEstimates(long()));
    const body = fake.requests[0]!.body;
    expect(body.messages[0].content).toBe(SUMMARY_SYSTEM);
    expect(body.messages[1].content).toContain('保留集数');
    expect(body.messages[1].content).toContain('请把第一集改写成分镜');
  });

  it('drops the oldest messages when the summariser fails', async () => {
    fake.setScript([{ status: 500 }]);
    const failed = vi.fn();
    const compacted = vi.fn();
    const out = await maybeCompact(long(), { model: model(), apiKey: 'sk-compact-000000', fetch: (u, i) => fetch(u, i), onCompacted: compacted, onCompactionFailed: failed });
    expect(out!.length).toBeLessThan(long().length);
    expect(out!.some((m) => m.role === 'compactionSummary')).toBe(false);
    expect(compacted).toHaveBeenCalledOnce();
    expect(failed).not.toHaveBeenCalled();
  });
});
