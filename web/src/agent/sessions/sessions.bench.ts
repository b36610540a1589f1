// Session store figures (asserts nothing); goals:
//   - checkpointing a session of 2,000 messages (upsert: normalise, replace
//     secrets, serialise, queue the writes) within 50 ms of page time;
//   - loading an index of 1,000 sessions under 100 ms.
//   npx vitest bench --run src/agent/sessions/sessions.bench.ts
// @vitest-environment node
import { createPinia, setActivePinia } from 'pinia';
import { bench, describe } from 'vitest';
import { setTransport, type Transport } from '@/host';
import { saveQueue } from '@/shell/saveQueue';
import { useSessionsStore } from './sessionsStore';
import type { SessionSnapshot } from './snapshot';

/** A host that answers at once: the figures are the page's own work. */
function instantHost(files: Record<string, string>): Transport {
  return {
    invoke: async (cmd, args) => {
      if (cmd === 'ws_default_root') return '/bench/.sessions';
      if (cmd === 'fs_read_text') {
        const t = files[String(args.rel)];
        if (t === undefined) throw 'No such file or directory (os error 2)';
        return t;
      }
      return null;
    },
    channel: () => '',
    closeChannel: () => {},
    listen: async () => () => {},
  };
}

const body = '这是一段用于基准的对话内容，包含一些设定说明与分镜描述。'.repeat(8);
function bigSnapshot(): SessionSnapshot {
  const chatMessages: SessionSnapshot['chatMessages'] = [];
  const messages: Record<string, unknown>[] = [];
  for (let i = 0; i < 1000; i++) {
    chatMessages.push({ id: `u${i}`, role: 'user', content: `${body} #${i}`, modelTurnId: `t${i}` });
    chatMessages.push({
      id: `a${i}`,
      role: 'assistant',
      content: body,
      thinking: '',
      toolCalls: [{ id: `c${i}`, name: 'read_file', args: { path: `outputs/${i}.md` }, status: 'done', result: body }],
    });
    messages.push({ role: 'user', content: body, appTurnId: `t${i}`, timestamp: i });
    messages.push({ role: 'assistant', content: [{ type: 'toolCall', id: `c${i}`, name: 'read_file', arguments: { path: `outputs/${i}.md` } }], usage: { input: 100, output: 10 }, timestamp: i });
    messages.push({ role: 'toolResult', toolCallId: `c${i}`, toolName: 'read_file', content: [{ type: 'text', text: body }], timestamp: i });
    messages.push({ role: 'assistant', content: [{ type: 'text', text: body }], usage: { input: 120, output: 40 }, timestamp: i });
  }
  return {
    line: 'agent',
    chatMessages,
    runtime: { schemaVersion: 2, runtimeProfile: 'general', runtimeProfileVersion: 1, providerId: 'p', modelId: 'm', thinkingLevel: '', messages, toolOperations: [], savedAt: 1 },
  };
}

const index = JSON.stringify(
  Array.from({ length: 1000 }, (_, i) => ({
    id: `s${i}`,
    kind: 'chat',
    title: `会话 ${i}`,
    createdAt: 1_700_000_000_000 + i,
    updatedAt: 1_700_000_000_000 + i,
    projectId: `p${i % 20}`,
    hasMessages: true,
    search: body.repeat(4).slice(0, 2048),
    pipeline: i % 3 === 0,
    line: 'workspace',
  })),
);

describe('sessions', () => {
  const snapshot = bigSnapshot();
  setTransport(instantHost({}));
  setActivePinia(createPinia());
  const store = useSessionsStore();

  bench(
    'checkpoint a session of 2,000 messages',
    async () => {
      await store.upsert('big', 'chat', '大会话', snapshot, null, '/w');
    },
    { setup: async () => void (await store.ready), teardown: async () => void (await saveQueue.waitAllSaved()) },
  );

  bench('load an index of 1,000 sessions', async () => {
    setTransport(instantHost({ 'index.json': index }));
    setActivePinia(createPinia());
    await useSessionsStore().ready;
  });
});
