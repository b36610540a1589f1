import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { logsRoot } from '@/shell/workPaths';
import {
  NETWORK_AUDIT_FILE,
  NETWORK_AUDIT_KEY,
  auditTarget,
  networkAuditFlushed,
  readStoredAudit,
  summarizeBody,
  writeNetworkAudit,
} from './networkAudit';

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('audit target and body summary', () => {
  it.each([
    ['https://api.example.com/v1/images?key=secret#frag', 'https://api.example.com/v1/images'],
    ['https://API.example.com:443', 'https://api.example.com/'],
    ['http://10.0.0.2:8080/a/b?x=1', 'http://10.0.0.2:8080/a/b'],
    ['not a url', '[invalid-url]'],
  ])('%s → %s', (url, target) => expect(auditTarget(url)).toBe(target));

  it('keeps lengths, keys and picked fields, never the prompt or image data', () => {
    const dataUri = `data:image/png;base64,${'A'.repeat(5000 - 22)}`;
    const body = JSON.stringify({ model: 'm1', prompt: '一只猫在月光下', size: '1024x1024', n: 2, quality: null, image: dataUri });
    const summary = summarizeBody(body);
    expect(summary).toEqual({
      keys: ['model', 'prompt', 'size', 'n', 'quality', 'image'],
      model: 'm1',
      size: '1024x1024',
      n: 2,
      promptLen: 7,
      image: 'data-uri(5000)',
    });
    expect(JSON.stringify(summary)).not.toContain('月光');
  });

  it.each<[string, unknown, unknown]>([
    ['no body', undefined, null],
    ['plain text', 'hello', { rawLen: 5 }],
    ['JSON null', 'null', { rawLen: 4 }],
    ['an image URL', JSON.stringify({ image: 'https://cdn.example.com/a.png?sig=x' }), { keys: ['image'], image: 'https://cdn.example.com/a.png' }],
    ['other image text', JSON.stringify({ input_reference: 'abc' }), { keys: ['input_reference'], image: 'media(3)' }],
    ['an images list', JSON.stringify({ images: ['https://x/y.png', 'data:image/jpeg;base64,AAAA', 3] }),
      { keys: ['images'], images: ['string', 'data-uri(27)', 'number'] }],
    ['form data', new FormData(), { bodyType: 'FormData' }],
    ['bytes', new Uint8Array(3), { bodyType: 'Uint8Array' }],
  ])('%s', (_name, body, summary) => expect(summarizeBody(body)).toEqual(summary));

  it('scans the keys of a long JSON text in its first 8,000 characters', () => {
    const fields: Record<string, string> = { 'a"q': 'x', prompt: 'p'.repeat(40_000) };
    for (let i = 0; i < 40; i++) fields[`k${i}`] = 'v';
    const text = JSON.stringify(fields);
    const summary = summarizeBody(text) as { rawLen: number; keys: string[] };
    expect(summary.rawLen).toBe(text.length);
    // The prompt's value covers the rest of the first 8,000 characters.
    expect(summary.keys).toEqual(['a"q', 'prompt']);
    const many = JSON.stringify(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`key${i}`, 'x'.repeat(900)])));
    expect((summarizeBody(many) as { keys: string[] }).keys).toHaveLength(9);
  });
});

describe('writing entries', () => {
  it('keeps the newest 100 in local storage', () => {
    for (let i = 0; i < 101; i++) writeNetworkAudit({ phase: 'response', target: `t${i}`, method: 'GET', status: 200, ok: true });
    const stored = readStoredAudit();
    expect(stored).toHaveLength(100);
    expect(stored[0]!.target).toBe('t100');
    expect(stored[99]!.target).toBe('t1');
    expect(Object.keys(stored[0]!)).toEqual(['time', 'phase', 'target', 'method', 'status', 'ok']);
    expect(stored[0]!.time).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  describe('inside the host', () => {
    useTestHost();

    it('appends every entry to the log file, also when local storage is full', async () => {
      writeNetworkAudit({ phase: 'request', target: 'https://a.example/x', method: 'POST', body: { rawLen: 1 } });
      vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
        throw new DOMException('full', 'QuotaExceededError');
      });
      writeNetworkAudit({ phase: 'error', target: 'https://a.example/x', method: 'POST', message: 'HTTP request failed' });
      await networkAuditFlushed();
      const file = path.join(await logsRoot(), NETWORK_AUDIT_FILE);
      const lines = readFileSync(file, 'utf8').split('\n');
      expect(lines).toHaveLength(3);
      expect(lines[2]).toBe('');
      expect(JSON.parse(lines[0]!)).toMatchObject({ phase: 'request', body: { rawLen: 1 } });
      expect(JSON.parse(lines[1]!)).toMatchObject({ phase: 'error', message: 'HTTP request failed' });
      expect(JSON.parse(localStorage.getItem(NETWORK_AUDIT_KEY)!)).toHaveLength(1);
    });
  });
});
