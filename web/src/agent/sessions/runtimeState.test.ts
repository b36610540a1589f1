// The pure rules of stored agent state: profiles, transcript sanitising,
// ledger pruning, usage accounting, snapshot normalising, secret
// replacement and the turn operations.
import { describe, expect, it, vi } from 'vitest';
import { redactSecretText } from '@/shell/secretText';
import {
  GENERAL_PROFILE,
  PRODUCTION_PROFILE,
  addUsageRequest,
  assertPersistable,
  createCheckpointScheduler,
  cutBeforeTurn,
  deleteTurnReply,
  deleteTurns,
  emptyUsageLedger,
  filterToolsForProfile,
  mapLegacyTurn,
  normalizeSnapshot,
  pruneToolOperations,
  rebuildTranscriptFromChat,
  redactForStorage,
  resolveRuntimeProfile,
  sanitizeTranscript,
  validateRuntimeState,
  type TranscriptMessage,
} from './index';

const user = (turn?: string): TranscriptMessage => ({ role: 'user', content: 'q', ...(turn ? { appTurnId: turn } : {}) });
const text = (): TranscriptMessage => ({ role: 'assistant', content: [{ type: 'text', text: 'a' }] });
const calls = (...ids: string[]): TranscriptMessage => ({ role: 'assistant', content: ids.map((id) => ({ type: 'toolCall', id, name: 't' })) });
const result = (id: string): TranscriptMessage => ({ role: 'toolResult', toolCallId: id });
const roles = (ms: TranscriptMessage[]) => ms.map((m) => (m.role === 'toolResult' ? `r:${m.toolCallId}` : m.role[0])).join(' ');

describe('runtime profiles', () => {
  it.each([
    ['general', undefined, 'general'],
    ['agent', 1, 'general'],
    ['workspace', null, 'production'],
    ['', undefined, 'production'],
  ])('resolves %s (version %s) to %s with the production fallback', (name, version, id) => {
    expect(resolveRuntimeProfile(name, version, PRODUCTION_PROFILE).id).toBe(id);
  });

  it('refuses unknown names and versions', () => {
    expect(() => resolveRuntimeProfile('other', 1, GENERAL_PROFILE)).toThrow('Unsupported runtime profile: other');
    expect(() => resolveRuntimeProfile('general', 2, GENERAL_PROFILE)).toThrow('Unsupported runtime profile version: 2');
  });

  it('gives a general session its set, MCP tools and its own extras once, never production tools', () => {
    const built = ['read_file', 'write_shots', 'run_temp_script', 'mcp__fs__read', 'ask_user', 'list_projects'].map((name) => ({ name }));
    const extras = ['list_projects', 'spawn_agent', 'export_jianying'].map((name) => ({ name }));
    expect(filterToolsForProfile(GENERAL_PROFILE, built, extras).map((t) => t.name)).toEqual([
      'read_file',
      'mcp__fs__read',
      'ask_user',
      'list_projects',
      'spawn_agent',
    ]);
    expect(filterToolsForProfile(PRODUCTION_PROFILE, built, extras)).toHaveLength(built.length);
  });
});

describe('transcript sanitising', () => {
  it.each([
    ['complete steps stay', [user(), calls('a', 'b'), result('b'), result('a'), text()], 'u a r:b r:a a'],
    ['an unanswered call at the end is cut', [user(), text(), user(), calls('a')], 'u a u'],
    ['a partly answered group is cut', [user(), calls('a', 'b'), result('a')], 'u'],
    ['another message inside a group cuts before the group', [user(), calls('a'), user(), result('a')], 'u'],
    ['a stray result cuts before itself', [user(), text(), result('x'), user()], 'u a'],
    ['a result for another call cuts before the group', [user(), calls('a'), result('z')], 'u'],
  ])('%s', (_name, messages, expected) => {
    expect(roles(sanitizeTranscript(messages as TranscriptMessage[]))).toBe(expected);
  });
});

describe('tool-operation pruning', () => {
  const op = (n: number, extra: Record<string, unknown> = {}) => ({
    executionId: `s:c${n}`,
    toolCallId: `c${n}`,
    toolName: 'read_file',
    status: 'finished',
    startedAt: 100 + n,
    finishedAt: 100 + n,
    result: { content: [] },
    ...extra,
  });

  it('keeps the newest 16 finished entries and every started or interrupted one', () => {
    const transcript = Array.from({ length: 20 }, (_, i) => result(`c${i}`));
    const ops = [
      ...Array.from({ length: 20 }, (_, i) => op(i)),
      op(30, { status: 'started', result: undefined }),
      op(31, { status: 'interrupted', result: undefined }),
    ];
    const kept = pruneToolOperations(ops, transcript);
    expect(kept.map((o) => o.executionId)).toEqual([...Array.from({ length: 16 }, (_, i) => `s:c${i + 4}`), 's:c30', 's:c31']);
    // The transcript holds their results: the ledger no longer carries them.
    expect(kept.every((o) => o.result === undefined && o.resultPending === undefined)).toBe(true);
  });

  it('keeps a result the transcript lacks as pending, and drops what a summary absorbed', () => {
    const transcript: TranscriptMessage[] = [{ role: 'compactionSummary', summary: 's', timestamp: 150 }];
    const kept = pruneToolOperations(
      [op(1), op(2, { resultPending: true }), op(60), op(70, { status: 'failed', resultPending: true })],
      transcript,
    );
    expect(kept.map((o) => [o.executionId, o.resultPending ?? false, !!o.result])).toEqual([
      ['s:c2', true, true],
      ['s:c60', true, true],
      ['s:c70', false, true],
    ]);
  });
});

describe('usage accounting', () => {
  it.each([
    [{ input: 10, output: 5 }, 1, 15],
    [{ input: 0, cacheRead: 7.9, output: 3, totalTokens: 999 }, 1, 10],
    [{ input: -4, output: 50 }, 0, 0],
    [{ input: Number.NaN, cacheWrite: 2 }, 1, 2],
  ])('counts %j as %i request(s) of %i tokens', (usage, requests, total) => {
    const l = addUsageRequest(emptyUsageLedger(), usage);
    expect(l.totals.requests).toBe(requests);
    expect(l.totals.totalTokens).toBe(total);
  });

  it('recomputes a missing ledger from the transcript and keeps a compaction only with both counts', () => {
    const base = { schemaVersion: 2, runtimeProfile: 'general', messages: [user(), { ...text(), usage: { input: 9, output: 1 } }] };
    expect(validateRuntimeState(base).usage!.totals).toMatchObject({ requests: 1, totalTokens: 10 });
    const stored = validateRuntimeState({ ...base, usage: { totals: { requests: 2.7 }, lastCompaction: { before: 10, after: 0 } } });
    expect(stored.usage).toEqual({ totals: { requests: 2, input: 0, output: 0, cacheRead: 0, cacheWrite: 0, totalTokens: 0 } });
    expect(validateRuntimeState({ ...base, usage: { totals: { requests: -3 } } }).usage).toBeUndefined();
    expect(validateRuntimeState({ ...base, usage: { totals: {}, lastCompaction: { before: 10, after: 4, at: 1 } } }).usage!.lastCompaction).toEqual({
      before: 10,
      after: 4,
      at: 1,
    });
  });
});

describe('stored values', () => {
  it.each([
    [{ f: () => 1 }, 'Runtime function is not persistable at $.f'],
    [{ a: [1, 2n] }, 'Non-JSON runtime value is not persistable at $.a[1]'],
  ])('refuses %o', (value, message) => {
    expect(() => assertPersistable(value)).toThrow(message);
  });

  it('refuses a value met again inside itself', () => {
    const cyclic: Record<string, unknown> = { x: {} };
    (cyclic.x as Record<string, unknown>).back = cyclic;
    expect(() => assertPersistable(cyclic)).toThrow('Cyclic runtime value is not persistable at $.x.back');
  });

  it.each([
    ['key sk-abcdefghijklmnop end', 'key [REDACTED] end'],
    ['token: sk-proj-ABCDEF12345', 'token: [REDACTED]'],
    ['api_key = "abc123secret"', 'api_key = "[REDACTED]"'],
    ['Password=hunter22; user=x', 'Password=[REDACTED]; user=x'],
    ['api key: placeholder', 'api key: placeholder'],
    ['Authorization: Bearer abc.def-123', 'Authorization: Bearer [REDACTED]'],
    ['password=****', 'password=****'],
    ['task-abcdefgh and desk-1234567', 'task-abcdefgh and desk-1234567'],
    // The sentence goes on after the value: only the value is replaced.
    ['记下这个：api_key=sk-e2e-7f3a9c2b1d4e5f60，然后整理计划', '记下这个：api_key=[REDACTED]，然后整理计划'],
    ['密码 password=猎户座22。下一步', '密码 password=[REDACTED]。下一步'],
  ])('replaces secrets in %j', (input, expected) => {
    expect(redactSecretText(input)).toBe(expected);
  });

  it('replaces secret-named fields in a copy and leaves the original alone', () => {
    const original = { headers: { Authorization: 'Bearer abc', 'x-api-key': 'k1' }, clientSecret: { nested: 1 }, password: '', note: 'pk-live_abcdefgh' };
    expect(redactForStorage(original)).toEqual({
      headers: { Authorization: '[REDACTED]', 'x-api-key': '[REDACTED]' },
      clientSecret: '[REDACTED]',
      password: '',
      note: '[REDACTED]',
    });
    expect(original.headers.Authorization).toBe('Bearer abc');
  });
});

describe('snapshot normalising', () => {
  const runtime = (extra: Record<string, unknown>) => ({ schemaVersion: 2, messages: [user()], ...extra });

  it.each([
    ['a production runtime in an agent session', { line: 'agent' }, { runtimeProfile: 'production' }, false],
    ['a legacy line that disagrees with its profile', {}, { runtimeProfile: 'general', line: 'workspace' }, false],
    ['an unknown schema', {}, { schemaVersion: 3 }, false],
    ['a legacy runtime without schema in a pipeline session', { pipeline: {} }, { schemaVersion: undefined, line: 'workspace' }, true],
  ])('%s keeps its runtime: %s', (_name, snap, rt, kept) => {
    const out = normalizeSnapshot({ ...snap, runtime: runtime(rt), chatMessages: [{ id: 'u', role: 'user', content: 'hi' }] });
    expect(out.runtime !== undefined).toBe(kept);
    expect(out.chatMessages).toHaveLength(1);
  });

  it('gives a snapshot without a line the line of its runtime profile', () => {
    expect(normalizeSnapshot({ runtime: runtime({ runtimeProfile: 'production' }), chatMessages: [] }).line).toBe('workspace');
  });
});

describe('turn operations', () => {
  const t = [user('t1'), text(), user('t2'), calls('a'), result('a'), text(), user('t3'), text()];

  it('cuts and deletes by turn id', () => {
    expect(roles(cutBeforeTurn(t, 't2')!)).toBe('u a');
    expect(roles(deleteTurns(t, 't2', 't3')!)).toBe('u a u a');
    expect(roles(deleteTurnReply(t, 't2')!)).toBe('u a u');
    expect(cutBeforeTurn(t, 'tx')).toBeNull();
    expect(deleteTurns(t, 't3', 't1')).toBeNull();
  });

  it('maps an old transcript without turn ids onto the chat, or refuses when counts differ', () => {
    const chat = [
      { id: 'm1', role: 'user' },
      { id: 'm2', role: 'assistant' },
      { id: 'm3', role: 'user' },
    ];
    const mapped = mapLegacyTurn('s', [user(), text(), user(), text()], chat, 'm3', 42)!;
    expect(mapped.turnId).toBe('s:legacy:42');
    expect(mapped.messages[2]!.appTurnId).toBe('s:legacy:42');
    expect(mapLegacyTurn('s', [user(), text()], chat, 'm3', 42)).toBeNull();
  });

  it('rebuilds a transcript from the chat, naming the turns that lacked ids', () => {
    const r = rebuildTranscriptFromChat('s', [
      { id: 'm1', role: 'user', content: '一', modelTurnId: 'keep' },
      { id: 'm2', role: 'assistant', content: '二' },
      { id: 'm3', role: 'user', content: '三' },
    ], 7);
    expect(r.messages.map((m) => m.appTurnId ?? m.role)).toEqual(['keep', 'assistant', 's:legacy:7:2']);
    expect(r.assignedTurnIds).toEqual({ m3: 's:legacy:7:2' });
  });
});

describe('checkpoint timing', () => {
  it('saves 2 s after the last request, at once when asked, and everything waiting on flush', () => {
    vi.useFakeTimers();
    try {
      const saved: string[] = [];
      const s = createCheckpointScheduler((id) => saved.push(id));
      s.request('a');
      vi.advanceTimersByTime(1500);
      s.request('a');
      vi.advanceTimersByTime(1500);
      expect(saved).toEqual([]);
      vi.advanceTimersByTime(500);
      expect(saved).toEqual(['a']);
      s.request('b');
      s.request('b', true);
      s.request('c');
      s.request('d');
      s.cancel('d');
      expect(saved).toEqual(['a', 'b']);
      s.flushAll();
      vi.advanceTimersByTime(5000);
      expect(saved).toEqual(['a', 'b', 'c']);
    } finally {
      vi.useRealTimers();
    }
  });
});
