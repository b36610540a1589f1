// @vitest-environment node
// Agent memory against the real host's file commands in a temporary folder.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { MemoryStore, capText, createDistiller, hostMemoryBackend, MEMORY_SECRET_TEXT, parseDistillAnswer, saveMemoryTool } from './index';
import { findSecretText } from '@/shell/secretText';

const fixture = useTestHost({ scope: 'file' });
const file = () => path.join(fixture.dir, '.memory.json');
const stored = () => JSON.parse(readFileSync(file(), 'utf8').replace(/^\ufeff/, ''));
const store = (now = () => 1000) => new MemoryStore({ backend: hostMemoryBackend(() => fixture.dir), now });
const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;

describe('memory store', () => {
  it('refuses a user note past the cap but evicts the oldest model notes for a model note', async () => {
    const s = store();
    await s.add('notes', 'a'.repeat(4000), 'ai');
    await s.add('notes', 'b'.repeat(3000), 'user');
    await expect(s.add('notes', 'c'.repeat(1001), 'user')).rejects.toThrow(capText('notes'));
    expect(capText('notes')).toBe('「项目笔记」已达上限 8000 字，请先精简或删除旧条目');
    await s.add('notes', 'd'.repeat(1001), 'ai');
    const texts = stored().notes.map((e: { text: string }) => e.text[0]);
    expect(texts).toEqual(['d', 'b']);
  });

  it('reads 10 of 15 stored candidates, drops blank entries and merges imports by text', async () => {
    const pending = Array.from({ length: 15 }, (_, i) => ({ id: `p${i}`, text: `偏好${i}`, at: 1, source: 'ai' }));
    writeFileSync(file(), JSON.stringify({ notes: [{ id: 'x', text: '  ', at: 1 }, { id: 'y', text: '已有', at: 1, source: 'bot' }], pendingProfile: pending }));
    const s = store();
    const d = await s.load();
    expect(d.pendingProfile).toHaveLength(10);
    expect(d.notes).toEqual([{ id: 'y', text: '已有', at: 1, source: 'user' }]);
    await s.importText(JSON.stringify({ notes: [{ text: '已有' }, { text: '新的' }] }), false);
    expect((await s.load()).notes.map((e) => e.text)).toEqual(['已有', '新的']);
  });

  it('keeps a damaged memory file aside before the first change replaces it', async () => {
    writeFileSync(file(), '{"notes": [ broken');
    const s = store(() => 42);
    expect((await s.load()).notes).toEqual([]);
    await s.add('notes', '新笔记');
    expect(readFileSync(file() + '.bad-42', 'utf8').replace(/^\ufeff/, '')).toBe('{"notes": [ broken');
    expect(stored().notes[0].text).toBe('新笔记');
  });

  it('restores the cache when a write fails and keeps the queue going', async () => {
    let fail = true;
    const s = new MemoryStore({
      backend: { read: async () => null, write: async () => (fail ? Promise.reject(new Error('disk full')) : undefined) },
    });
    await expect(s.add('notes', '一条')).rejects.toThrow('disk full');
    expect((await s.load()).notes).toEqual([]);
    fail = false;
    await s.add('notes', '二条');
    expect((await s.load()).notes.map((e) => e.text)).toEqual(['二条']);
  });
});

describe('save_memory', () => {
  it('adds, deletes by containment and refuses secrets without writing them', async () => {
    const s = store();
    const tool = saveMemoryTool(s);
    expect(text(await tool.execute('c1', { text: '镜头时长 15 秒' }))).toBe('已记住（项目笔记）：镜头时长 15 秒');
    await tool.execute('c2', { text: '旁白 15 秒以内' });
    await tool.execute('c3', { text: '喜欢冷色调', category: 'profile' });
    expect(text(await tool.execute('c4', { text: '15 秒', mode: 'delete' }))).toBe('已删除 2 条匹配「15 秒」的项目笔记');

    const key = 'sk-' + 'abcdefghijklmnopqrstuvwx';
    const refused = await tool.execute('c5', { text: `我的接口密钥是 ${key}` });
    expect(text(refused)).toBe(MEMORY_SECRET_TEXT);
    expect(refused.details).toMatchObject({ advancePipeline: false });
    expect(readFileSync(file(), 'utf8')).not.toContain(key);
    await expect(tool.execute('c6', { text: '  ' })).rejects.toThrow('缺少 text 参数');
  });

  it('records nothing while memory is off', async () => {
    const s = store();
    await s.setEnabled(false);
    expect(text(await saveMemoryTool(s).execute('c', { text: '记住这个' }))).toBe('个性化记忆已关闭，未记录');
    expect(stored().notes).toEqual([]);
  });

  it.each([
    ['sk-' + 'a'.repeat(24), 'API key'],
    ['token: sk-proj-abc123', 'API key'],
    ['api_key = 12345678abc', 'api_key'],
    ['password: ********', null],
    ['API key: your-key', null],
    ['task-manager 与 desk-lamp', null],
  ])('the secret detector reads %s as %s', (t, kind) => {
    expect(findSecretText(t)).toBe(kind);
  });
});

describe('preference distillation', () => {
  const user = (n: number) => Array.from({ length: n }, (_, i) => [{ role: 'user', text: `第${i}句` }, { role: 'assistant', text: '好' }]).flat();

  it('runs on the fourth user turn, then waits for four more turns and ten minutes', async () => {
    let t = 0;
    const s = store(() => t);
    const complete = vi.fn(async () => '```json\n["偏好一","偏好二","偏好三","偏好四","偏好五"]\n```');
    const distill = createDistiller({ store: s, complete, now: () => t, warn: () => {} });
    expect(await distill('conv', user(3))).toBe(0);
    expect(await distill('conv', user(4))).toBe(3);
    t = 9 * 60_000;
    expect(await distill('conv', user(8))).toBe(0);
    t = 10 * 60_000;
    expect(await distill('conv', user(7))).toBe(0);
    expect(complete).toHaveBeenCalledTimes(1);
    expect(await distill('conv', user(8))).toBe(0); // same candidates already pending
    expect(complete).toHaveBeenCalledTimes(2);
    expect((await s.load()).pendingProfile.map((e) => e.text)).toEqual(['偏好一', '偏好二', '偏好三']);
  });

  it('gives up quietly on a failed request or an answer that is not a list', async () => {
    const warn = vi.fn();
    const failing = createDistiller({ store: store(), complete: async () => Promise.reject(new Error('offline')), warn });
    expect(await failing('c', user(4))).toBe(0);
    expect(warn.mock.calls[0]![0]).toBe('[memoryDistill] 提炼请求失败（静默放弃）：');
    expect(parseDistillAnswer('好的：["a"] 以上')).toEqual(['a']);
    expect(parseDistillAnswer('{"a":1}')).toBeNull();
    expect(existsSync(file())).toBe(false);
  });
});
