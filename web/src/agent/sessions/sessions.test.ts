// @vitest-environment node
// The sessions store against the real host's file commands, with a fixed
// time zone so that creation dates fall on known local days.
const originalTz = process.env.TZ;
process.env.TZ = 'Asia/Shanghai';

import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import * as errors from '@/shell/reportError';
import { defaultCloseGuardDeps } from '@/shell/closeGuard';
import { setSessionWritesFlush } from '@/shell/agentAccess';
import { sessionsAccess, setSessionsAccess } from '@/works/sessionsAccess';
import { installSessions } from './install';
import { dateFolderOf } from './sessionFiles';
import { setSessionsClock, useSessionsStore } from './sessionsStore';
import type { SessionSnapshot } from './snapshot';
import { interruptedExplanation } from './snapshot';

const KEY = 'sk-' + 'abcdefghijklmnopqrstuvwx';
const fx = useTestHost({ scope: 'file' });
let sessionsDir = '';
let now = 0;

beforeEach(() => {
  const archive = path.join(fx.dir, 'archive');
  sessionsDir = path.join(archive, 'skill-data', '.sessions');
  setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  now = new Date(2026, 0, 31, 23, 59).getTime();
  setSessionsClock(() => now);
  setActivePinia(createPinia());
});
afterEach(() => {
  setSessionsClock(null);
  vi.restoreAllMocks();
});
afterAll(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});

/** A new page life: a fresh store container over the same folders. */
async function reopen() {
  setActivePinia(createPinia());
  const store = useSessionsStore();
  await store.ready;
  return store;
}

const readJson = (rel: string) => JSON.parse(readFileSync(path.join(sessionsDir, rel), 'utf8').replace(/^\uFEFF/, ''));
const allFileText = (dir = sessionsDir): string =>
  readdirSync(dir, { withFileTypes: true })
    .map((d) => (d.isDirectory() ? allFileText(path.join(dir, d.name)) : readFileSync(path.join(dir, d.name), 'utf8')))
    .join('\n');

function toolStep(callId: string, result: string) {
  return [
    { role: 'assistant', content: [{ type: 'toolCall', id: callId, name: 'read_file', arguments: { path: 'config.ini' } }], usage: { input: 100, output: 20 }, timestamp: 2 },
    { role: 'toolResult', toolCallId: callId, toolName: 'read_file', content: [{ type: 'text', text: result }], isError: false, timestamp: 3 },
  ];
}

function agentSnapshot(): SessionSnapshot {
  return {
    line: 'agent',
    goal: '整理配置',
    chatMessages: [
      { id: 'u1', role: 'user', content: `我的密钥是 ${KEY}`, modelTurnId: 't1' },
      {
        id: 'a1',
        role: 'assistant',
        content: '已读取配置',
        thinking: '',
        toolCalls: [{ id: 'c1', name: 'read_file', args: { path: 'config.ini' }, status: 'done', result: 'password=hunter22', before: '旧内容' }],
      },
    ],
    queuedMessages: [{ id: 'q1', text: `再用 ${KEY} 试一次`, attachments: [] }],
    runtime: {
      schemaVersion: 2,
      runtimeProfile: 'general',
      runtimeProfileVersion: 1,
      providerId: 'site-a',
      modelId: 'model-a',
      thinkingLevel: '',
      messages: [
        { role: 'user', content: `我的密钥是 ${KEY}`, appTurnId: 't1', timestamp: 1 },
        ...toolStep('c1', 'password=hunter22'),
        { role: 'assistant', content: [{ type: 'text', text: '已读取配置' }], usage: { input: 150, output: 10 }, timestamp: 4 },
      ],
      toolOperations: [],
      savedAt: 5,
    },
  };
}

describe('sessions in the works archive', () => {
  it('stores a session in its creation day, secrets replaced on disk only, and resumes it after a reload', async () => {
    const store = useSessionsStore();
    await store.ready;
    const snap = agentSnapshot();
    await store.upsert('s1', 'chat', '配置检查', snap, 'p-ignored', '/home/u/proj');
    now = new Date(2026, 1, 1, 0, 10).getTime();
    await store.upsert('s1', 'chat', '配置检查', snap, 'p-ignored', '/home/u/proj');
    await store.flushSessionWrites();

    expect(readdirSync(sessionsDir).sort()).toEqual(['2026-01-31', 'index.json']);
    const file = readJson('2026-01-31/s1.json');
    expect(file).toMatchObject({ id: 's1', cwdPath: '/home/u/proj', createdAt: new Date(2026, 0, 31, 23, 59).getTime() });
    expect(file.projectId).toBeUndefined();
    expect(file.snapshot.chatMessages[0].content).toBe('我的密钥是 [REDACTED]');
    expect(file.snapshot.chatMessages[1].toolCalls[0]).toMatchObject({ result: 'password=[REDACTED]' });
    expect(file.snapshot.chatMessages[1].toolCalls[0].before).toBeUndefined();
    expect(file.snapshot.queuedMessages[0].text).toBe('再用 [REDACTED] 试一次');
    expect(file.snapshot.runtime.messages).toHaveLength(4);
    expect(file.snapshot.runtime.usage.totals).toMatchObject({ requests: 2, input: 250, output: 30 });

    const [entry] = readJson('index.json');
    expect(entry).toMatchObject({ id: 's1', cwdPath: '/home/u/proj', line: 'agent', hasMessages: true, pipeline: false });
    expect(entry.projectId).toBeUndefined();
    expect(entry.search).toContain('[REDACTED]');
    const onDisk = allFileText();
    expect(onDisk).not.toContain(KEY);
    expect(onDisk).not.toContain('hunter22');

    // Memory keeps what the running turn saw.
    expect(store.get('s1')!.search).toContain(KEY);
    expect(snap.chatMessages[0]!.content).toContain(KEY);
    expect((snap.chatMessages[1] as { toolCalls: { before?: string }[] }).toolCalls[0]!.before).toBe('旧内容');

    const again = await reopen();
    expect(again.list.map((e) => e.id)).toEqual(['s1']);
    const resumed = await again.loadSnapshot('s1');
    expect(resumed!.runtime).toMatchObject({ schemaVersion: 2, runtimeProfile: 'general', providerId: 'site-a' });
    expect((resumed!.runtime as { messages: unknown[] }).messages.map((m) => (m as { role: string }).role)).toEqual([
      'user',
      'assistant',
      'toolResult',
      'assistant',
    ]);
    expect(resumed!.chatMessages.map((m) => m.id)).toEqual(['u1', 'a1']);
  });

  it('cuts an unanswered tool call and shows an operation that never finished as an interrupted card', async () => {
    const store = useSessionsStore();
    const snap = agentSnapshot();
    const runtime = snap.runtime as { messages: unknown[]; toolOperations: unknown[] };
    runtime.messages.push(
      { role: 'user', content: '再写一个文件', appTurnId: 't2', timestamp: 6 },
      { role: 'assistant', content: [{ type: 'toolCall', id: 'c2', name: 'write_file', arguments: { path: 'a.md' } }], timestamp: 7 },
    );
    (snap.chatMessages[1] as { toolCalls: unknown[] }).toolCalls.push({ id: 'c2', name: 'write_file', args: { path: 'a.md' }, status: 'running' });
    runtime.toolOperations = [
      { executionId: 's2:c2', toolCallId: 'c2', toolName: 'write_file', status: 'started', retrySafe: false, startedAt: 7 },
      { executionId: 's2:c3', toolCallId: 'c3', toolName: 'read_file', status: 'started', retrySafe: true, startedAt: 7 },
    ];
    await store.upsert('s2', 'chat', '写文件', snap, null, '/w');
    await store.flushSessionWrites();

    const resumed = await (await reopen()).loadSnapshot('s2');
    const rt = resumed!.runtime as { messages: Array<{ role: string; appTurnId?: string }>; toolOperations: Array<{ status: string }> };
    expect(rt.messages.map((m) => m.role)).toEqual(['user', 'assistant', 'toolResult', 'assistant', 'user']);
    expect(rt.toolOperations.map((o) => o.status)).toEqual(['interrupted', 'interrupted']);
    const card = (resumed!.chatMessages[1] as { toolCalls: Array<{ id: string; status: string; result: string }> }).toolCalls[1]!;
    expect(card).toMatchObject({ id: 'c2', status: 'error' });
    expect(card.result).toBe('工具「write_file」在上次退出时中断且可能已产生副作用，不会自动重放；请先人工核对产物，重新发起同一操作时仍需明确确认。');
    const recovery = resumed!.chatMessages[2]!;
    expect(recovery).toMatchObject({ id: 'recovery:s2:c3', role: 'assistant', content: '' });
    expect((recovery as { toolCalls: Array<{ result: string }> }).toolCalls[0]!.result).toBe(
      interruptedExplanation({ toolName: 'read_file', retrySafe: true } as never),
    );
  });

  it('keeps a hand-given title, stores a workspace session without a folder, and removes files after the index', async () => {
    const store = useSessionsStore();
    await store.upsert('w1', 'chat', '自动标题', { line: 'workspace', chatMessages: [] }, 'p1', '/should/go');
    await store.upsert('w2', 'chat', '', { pipeline: { stage: 'x' }, chatMessages: [] }, 'p1', null);
    await store.upsert('a1', 'chat', '', { chatMessages: [{ id: 'u', role: 'user', content: '你好' }] }, 'p1', '/d');
    await store.rename('w1', '  手动标题 ');
    await store.upsert('w1', 'chat', '新的自动标题', { line: 'workspace', chatMessages: [] }, 'p1', null);
    await store.moveRelative('a1', 'w1', 'after');
    await store.flushSessionWrites();
    const index = readJson('index.json');
    expect(index.map((e: { id: string }) => e.id)).toEqual(['w2', 'w1', 'a1']);
    expect(index[1]).toMatchObject({ title: '手动标题', titleManual: true, projectId: 'p1', line: 'workspace' });
    expect(index[1].cwdPath).toBeUndefined();
    expect(index[0]).toMatchObject({ title: '新对话', line: 'workspace', pipeline: true });
    expect(index[2]).toMatchObject({ line: 'agent', cwdPath: '/d' });
    expect(index[2].projectId).toBeUndefined();

    await store.removeByProject('p1');
    expect(store.list.map((e) => e.id)).toEqual(['a1']);
    expect(readdirSync(path.join(sessionsDir, '2026-01-31')).sort()).toEqual(['a1.json']);
    expect(readJson('index.json').map((e: { id: string }) => e.id)).toEqual(['a1']);
  });

  it('migrates the old single file once and still answers from the kept copy', async () => {
    mkdirSync(sessionsDir, { recursive: true });
    const old = [
      { id: 'old1', kind: 'chat', title: '旧会话', updatedAt: new Date(2025, 4, 2, 8).getTime(), snapshot: { chatMessages: [{ id: 'u', role: 'user', content: `key ${KEY}` }] } },
      { id: '../evil', kind: 'chat', title: 'x', updatedAt: 1, snapshot: { chatMessages: [] } },
    ];
    writeFileSync(path.join(sessionsDir, 'sessions.json'), JSON.stringify(old));
    const store = useSessionsStore();
    await store.ready;
    expect(store.list.map((e) => e.id)).toEqual(['old1']);
    expect(existsSync(path.join(sessionsDir, 'sessions.json'))).toBe(false);
    expect(readJson('sessions.json.migrated').map((r: { id: string }) => r.id)).toEqual(['old1']);
    expect(readJson('2025-05-02/old1.json').createdAt).toBe(old[0]!.updatedAt);
    expect(allFileText()).not.toContain(KEY);

    // A session listed in the index whose own file is gone is found in the kept copy and written again.
    writeFileSync(path.join(sessionsDir, '2025-05-02', 'old1.json'), '{broken');
    const again = await reopen();
    const snap = await again.loadSnapshot('old1');
    expect(snap!.chatMessages[0]!.content).toBe('key [REDACTED]');
    await again.flushSessionWrites();
    expect(readJson('2025-05-02/old1.json').snapshot.chatMessages).toHaveLength(1);
  });

  it('reports a failed session write and makes the flush fail with it', async () => {
    const reported = vi.spyOn(errors, 'reportError').mockResolvedValue();
    mkdirSync(sessionsDir, { recursive: true });
    writeFileSync(path.join(sessionsDir, '2026-01-31'), 'a file where the day folder goes');
    const store = useSessionsStore();
    await store.upsert('f1', 'chat', '写不进去', { chatMessages: [] }, null, '/w');
    const failure = await store.flushSessionWrites().then(
      () => 'flushed',
      (e: unknown) => String(e),
    );
    expect(failure).toContain('(os error 20)');
    expect(reported).toHaveBeenCalledWith('会话快照落盘', expect.anything());
    // The list stays as changed and the index was still written.
    expect(store.get('f1')).not.toBeNull();
    expect(readJson('index.json').map((e: { id: string }) => e.id)).toEqual(['f1']);
  });

  it('names the day folder by the local date, not the UTC one', () => {
    expect(dateFolderOf(Date.UTC(2026, 0, 31, 15, 59))).toBe('2026-01-31');
    expect(dateFolderOf(Date.UTC(2026, 0, 31, 16, 30))).toBe('2026-02-01');
  });

  it('refuses session ids that would name another folder', async () => {
    const store = useSessionsStore();
    for (const id of ['../x', 'a/b', '.hidden', '']) {
      await expect(store.upsert(id, 'chat', 't', { chatMessages: [] })).rejects.toThrow('会话 ID 不合法');
    }
  });
});

describe('the store as the works views and the close guard reach it', () => {
  afterEach(() => {
    setSessionsAccess(null);
    setSessionWritesFlush(null);
  });

  it('removes a deleted work\'s sessions and makes the close guard wait for session writes', async () => {
    installSessions();
    const store = useSessionsStore();
    await sessionsAccess().ready;
    await store.upsert('k1', 'chat', '留下', { line: 'workspace', chatMessages: [] }, 'keep');
    await store.upsert('g1', 'chat', '删除', { line: 'workspace', chatMessages: [] }, 'gone');
    await defaultCloseGuardDeps().flushSessionWrites();
    expect(readdirSync(path.join(sessionsDir, '2026-01-31')).sort()).toEqual(['g1.json', 'k1.json']);

    await sessionsAccess().removeByProject('gone');
    expect(readdirSync(path.join(sessionsDir, '2026-01-31'))).toEqual(['k1.json']);

    // A write that cannot land keeps the window open: the guard's wait fails.
    vi.spyOn(errors, 'reportError').mockResolvedValue();
    now = new Date(2026, 2, 3).getTime();
    writeFileSync(path.join(sessionsDir, '2026-03-03'), 'a file where the day folder goes');
    await store.upsert('n1', 'chat', '新', { chatMessages: [] }, null, '/w');
    await expect(defaultCloseGuardDeps().flushSessionWrites()).rejects.toMatch('(os error 20)');
  });
});
