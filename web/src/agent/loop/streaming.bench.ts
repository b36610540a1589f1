// @vitest-environment node
// How long a streamed token takes from its chunk's arrival at the agent to
// the chat store's message state (goal: within 5 ms). One run streams into a
// conversation that already holds 2,000 messages; each iteration hands one
// delta to the stream and waits until the visible message shows it.
import type { StreamFn } from '@mariozechner/pi-agent-core';
import { afterAll, bench, describe } from 'vitest';
import { setTextState } from '@/textModels';
import { makeStore, pointSitesAt, startModelServer } from '@tests/support/fixtures/chatLoopFixture';
import type { AssistantChatMessage } from './types';

const ZERO = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0, cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0, total: 0 } };

/** A stream whose events the bench pushes by hand. */
function controlled() {
  const queue: unknown[] = [];
  let wake: (() => void) | null = null;
  let ended = false;
  const partial = { role: 'assistant', content: [{ type: 'text', text: '' }], api: 'openai-completions', provider: 'custom', model: 'fake', usage: ZERO, stopReason: 'stop', timestamp: 0 };
  const push = (e: unknown) => {
    queue.push(e);
    wake?.();
  };
  const stream = {
    async *[Symbol.asyncIterator]() {
      for (;;) {
        if (queue.length) yield queue.shift();
        else if (ended) return;
        else await new Promise<void>((r) => (wake = r));
      }
    },
    result: async () => partial,
  };
  return {
    fn: (() => stream) as unknown as StreamFn,
    start: () => push({ type: 'start', partial }),
    delta: (d: string) => push({ type: 'text_delta', contentIndex: 0, delta: d, partial }),
    end: () => {
      push({ type: 'done', reason: 'stop', message: partial });
      ended = true;
    },
  };
}

const fake = await startModelServer({});
await pointSitesAt(fake, { siteId: 'openai-compatible', modelName: 'chat' });
const control = controlled();
const { store } = makeStore({ extra: { agentOptions: { streamFn: control.fn } } });
const s = store.state('main');
for (let i = 0; i < 1000; i++) {
  s.messages.push({ id: `u${i}`, role: 'user', text: `问题 ${i}` });
  s.messages.push({ id: `a${i}`, role: 'assistant', text: `回答 ${i}`, thinking: '', toolCalls: [] });
}
const running = store.send('开始流式回答');
await new Promise((r) => setTimeout(r, 50));
control.start();
while (!s.streamingId) await new Promise((r) => setTimeout(r, 1));
const message = s.messages[s.messages.length - 1] as AssistantChatMessage;
let worst = 0;

afterAll(async () => {
  control.end();
  await running;
  console.log(`[bench] longest token-to-state wait: ${worst.toFixed(3)} ms`);
  setTextState(null);
  await fake.stop();
});

describe('streaming into the chat state', () => {
  bench('one streamed token reaches the visible message', async () => {
    const before = message.text.length;
    const t0 = performance.now();
    control.delta('字');
    while (message.text.length === before) await Promise.resolve();
    worst = Math.max(worst, performance.now() - t0);
  });
});
