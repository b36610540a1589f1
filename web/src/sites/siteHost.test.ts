import http from 'node:http';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { buildAxiosUrl, createAxios } from './axiosCompat';
import type { SiteProgress } from './compileSite';
import { SiteFormData } from './multipartForm';
import { createPollTask } from './pollTask';
import { NOT_MEDIA_FILE_TEXT, buildSiteHost, retypeVideoDownload, siteFileToDataUri } from './siteHost';
import { createSiteLogger, maskLogText, type SiteLogRecord } from './siteLogger';
import { TOO_MANY_HOPS_TEXT, fetchTaskResult } from './taskResult';
import { TEXT_FACTORIES } from './textFactories';

const audit = { siteId: 'demo', siteName: 'Demo', modelType: 'video' as const, modelName: 'clip' };

describe('pollTask', () => {
  afterEach(() => void vi.useRealTimers());

  /** Runs pollTask over a scripted poll function; answers the waits between calls. */
  async function waitsOf(script: Array<'fail' | 'pending' | 'done'>, interval: number) {
    vi.useFakeTimers();
    const calls: number[] = [];
    const progress: SiteProgress[] = [];
    const pollTask = createPollTask({ audit, onProgress: (p) => progress.push(p) });
    let i = 0;
    const run = pollTask(async () => {
      calls.push(Date.now());
      const step = script[i++];
      if (step === 'fail') throw new Error('HTTP 502');
      return { completed: step === 'done', url: 'u' };
    }, interval);
    await vi.advanceTimersByTimeAsync(1_000_000);
    const result = await run;
    return { waits: calls.slice(1).map((t, k) => t - calls[k]!), result, progress };
  }

  it('backs off 3,000 … 48,000 then 60,000 ms; a success resets the count', async () => {
    const script = [...Array(7).fill('fail'), 'pending', 'fail', 'done'] as Array<'fail' | 'pending' | 'done'>;
    const { waits, result, progress } = await waitsOf(script, 3000);
    expect(waits).toEqual([3000, 6000, 12000, 24000, 48000, 60000, 60000, 3000, 3000]);
    expect(result).toEqual({ completed: true, url: 'u' });
    expect(progress[0]).toEqual({ phase: 'poll', message: '轮询失败（HTTP 502），继续等待结果' });
  });

  it('an interval of 0 still waits at least 1,000 ms after a failure', async () => {
    const { waits } = await waitsOf(['fail', 'fail', 'pending', 'done'], 0);
    expect(waits.slice(0, 2)).toEqual([1000, 2000]);
    expect(waits[2]).toBeLessThan(1000);
  });

  it('ends on a terminal error, on the time-out and on abort', async () => {
    const pollTask = createPollTask({ audit });
    const terminal = Object.assign(new Error('任务被拒绝'), { pollTerminal: true });
    await expect(pollTask(() => Promise.reject(terminal), 10)).resolves.toEqual({ completed: false, error: '任务被拒绝' });
    vi.useFakeTimers();
    const timing = pollTask(async () => ({ completed: false }), 3000, 10_000);
    await vi.advanceTimersByTimeAsync(20_000);
    await expect(timing).resolves.toEqual({ completed: false, error: 'timeout' });
    const stop = new AbortController();
    const aborted = createPollTask({ audit, signal: stop.signal })(async () => ({ completed: false }), 3000);
    const caught = aborted.catch((e: Error) => e.name);
    await vi.advanceTimersByTimeAsync(100);
    stop.abort();
    expect(await caught).toBe('AbortError');
    await expect(pollTask(async () => ({ completed: true }), -1)).rejects.toThrow('pollTask interval must be non-negative.');
    await expect(pollTask(async () => ({ completed: true }), 1, 0)).rejects.toThrow('pollTask timeout must be positive.');
  });
});

describe('host fetch task reporting', () => {
  const json = (body: unknown, headers: Record<string, string> = {}) =>
    new Response(JSON.stringify(body), { headers: { 'content-type': 'application/json', ...headers } });

  async function report(url: string, init: RequestInit, response: Response) {
    const progress: SiteProgress[] = [];
    const seen: RequestInit[] = [];
    const host = buildSiteHost({ audit, onProgress: (p) => progress.push(p) }, {
      apiFetch: async (_u, i) => {
        seen.push(i ?? {});
        return response;
      },
    });
    const res = await (host.fetch as typeof fetch)(url, init);
    return { progress, res, seen };
  }

  it.each([
    ['POST answer with data.task_id', 'https://p.test/v1/videos', { method: 'POST' }, json({ data: { task_id: 't1' } }), [{ phase: 'submit', taskId: 't1' }]],
    ['GET on the id URL with a bearer key', 'https://p.test/v1/videos/t1', { headers: { Authorization: 'Bearer sk-1' } }, json({ data: { task_id: 't1' } }),
      [{ phase: 'poll', taskId: 't1', queryUrl: 'https://p.test/v1/videos/t1', queryAuth: { header: 'Authorization', scheme: 'Bearer' } }]],
    ['GET with an api-key header and a percent-encoded id', 'https://p.test/q?id=a%2Fb', { headers: { 'api-key': 'k' } }, json({ taskId: 'a/b' }),
      [{ phase: 'poll', taskId: 'a/b', queryUrl: 'https://p.test/q?id=a%2Fb', queryAuth: { header: 'api-key' } }]],
    ['lower-case header, no id in the body', 'https://p.test/run', { method: 'POST' }, json({ ok: 1 }, { 'x-palvo-task-id': ' h9 ' }), [{ phase: 'submit', taskId: 'h9' }]],
    ['plain id only on a task-like URL', 'https://p.test/jobs', { method: 'POST' }, json({ id: 'j7' }), [{ phase: 'submit', taskId: 'j7' }]],
    ['plain id on another URL', 'https://p.test/chat', { method: 'POST' }, json({ id: 'c1' }), []],
    ['an image body is never parsed', 'https://p.test/img', {}, new Response('{"task_id":"no"}', { headers: { 'content-type': 'image/png', 'X-Palvo-Task-Id': 'img1' } }), [{ phase: 'submit', taskId: 'img1' }]],
  ])('%s', async (_name, url, init, response, expected) => {
    const { progress, res } = await report(url, init as RequestInit, response);
    expect(progress).toEqual(expected);
    expect(res).toBe(response);
  });

  it('sends a multipart form as bytes with its content type', async () => {
    const form = new SiteFormData();
    form.append('prompt', '猫');
    form.append('image', new Uint8Array([1, 2, 3]), { filename: 'ref.png', contentType: 'image/png' });
    const { seen } = await report('https://p.test/edits', { method: 'POST', body: form }, json({}));
    const headers = new Headers(seen[0]!.headers);
    expect(headers.get('content-type')).toBe(`multipart/form-data; boundary=${form.getBoundary()}`);
    const text = new TextDecoder().decode(seen[0]!.body as Uint8Array);
    expect(text).toContain('filename="ref.png"');
    expect(text).toContain('Content-Type: image/png');
    expect(text).toContain('猫');
  });

  it('answers the CLI addresses from the bridges', async () => {
    const host = buildSiteHost({ audit }, { apiFetch: () => Promise.reject(new Error('no network')) });
    const res = await (host.fetch as typeof fetch)('libtv-cli://generate', { method: 'POST', body: '{}' });
    expect([res.status, await res.text()]).toEqual([400, 'libtv 请求体不合法：缺少 kind']);
    const dreamina = await (host.fetch as typeof fetch)('dreamina-cli://generate', {});
    expect([dreamina.status, await dreamina.text()]).toEqual([400, '即梦哨兵只接受生成类子命令，收到：（空）']);
  });
});

describe('axios-compatible client', () => {
  it.each([
    [{ baseURL: 'https://a.test/v1/', url: '/images' }, 'https://a.test/v1/images'],
    [{ baseURL: 'https://a.test/v1', url: 'https://b.test/x' }, 'https://b.test/x'],
    [{ url: 'https://a.test/q?x=1', params: { a: [1, 2], skip: null, b: 'c d' } }, 'https://a.test/q?x=1&a=1&a=2&b=c+d'],
    [{ url: '/p', params: {} }, '/p'],
  ])('URL of %j', (config, url) => {
    expect(buildAxiosUrl(config)).toBe(url);
  });

  it('sends JSON, parses answers and throws axios errors', async () => {
    const calls: Array<[string, RequestInit]> = [];
    const answers = [
      new Response('{"ok":true}', { status: 200, headers: { 'content-type': 'application/json; charset=utf-8', 'x-id': '1' } }),
      new Response('quota', { status: 429 }),
    ];
    const axios = createAxios(async (url, init) => {
      calls.push([url, init]);
      const next = answers.shift();
      if (!next) throw new TypeError('socket hang up');
      return next;
    }).create({ baseURL: 'https://a.test/', headers: { Authorization: 'Bearer k' } });
    const res = await axios.post('v1/run', { prompt: 'x' }, { headers: { 'X-Trace': 't' } });
    expect([res.data, res.status, res.headers['x-id']]).toEqual([{ ok: true }, 200, '1']);
    expect(calls[0]![0]).toBe('https://a.test/v1/run');
    expect(calls[0]![1]).toMatchObject({ method: 'POST', body: '{"prompt":"x"}', headers: { Authorization: 'Bearer k', 'X-Trace': 't', 'content-type': 'application/json' } });
    const failed = await axios.get('v1/x').catch((e: unknown) => e);
    expect(axios.isAxiosError(failed)).toBe(true);
    expect(failed).toMatchObject({ message: 'Request failed with status code 429', response: { status: 429, data: 'quota' } });
    await expect(axios.get('v1/y')).rejects.toMatchObject({ name: 'AxiosCompatError', code: 'ERR_NETWORK', message: 'socket hang up' });
  });

  it('times out with its own message', async () => {
    const axios = createAxios((_u, init) => new Promise((_r, reject) => init.signal!.addEventListener('abort', () => reject(init.signal!.reason))));
    await expect(axios.get('https://a.test/slow', { timeout: 20 })).rejects.toThrow('Request timed out after 20 ms.');
  });
});

describe('logger', () => {
  it('masks data URIs, credentials and secret-named details', () => {
    const records: SiteLogRecord[] = [];
    const logger = createSiteLogger({ audit }, (r) => records.push(r));
    const circular: Record<string, unknown> = { token: 'abc', list: Array.from({ length: 60 }, (_, i) => i) };
    circular.self = circular;
    logger.warn('Authorization: Bearer abcdefghijk sent data:image/png;base64,AAAABBBB api_key=xyz https://q.test/r?key=s3cret&id=1', circular);
    logger('plain');
    expect(records[0]!.message).toBe('Authorization: Bearer [REDACTED] sent data:image/png;base64,[REDACTED 8 chars] api_key=[REDACTED] https://q.test/r?key=[REDACTED]&id=1');
    expect(records[0]).toMatchObject({ level: 'warn', audit });
    const details = records[0]!.details as Record<string, unknown>;
    expect([details.token, (details.list as unknown[]).length, details.self]).toEqual(['[REDACTED]', 50, '[Circular]']);
    expect(records[1]).toEqual({ level: 'info', message: 'plain', audit });
    expect(maskLogText('x'.repeat(2001))).toBe(`${'x'.repeat(2000)}…[truncated]`);
  });
});

describe('text factories', () => {
  it('bind trimmed options and refuse blank keys at once', () => {
    const model = TEXT_FACTORIES.createDeepSeek({ baseUrl: ' https://d.test ', apiKey: ' k ', headers: { ' X-A ': ' 1 ', 'X-B': ' ' } });
    expect(model.chat(' ds-chat ')).toEqual({ factory: 'createDeepSeek', provider: 'deepseek', baseUrl: 'https://d.test', apiKey: 'k', modelName: 'ds-chat', headers: { 'X-A': '1' } });
    expect(() => TEXT_FACTORIES.createOpenAI({ apiKey: '   ' })).toThrow('API site text factory requires a non-empty API key.');
    expect(() => model('')).toThrow('API site text factory requires a non-empty model name.');
  });
});

describe('fetchTaskResult', () => {
  it('follows answer URLs, sends the recorded key, and stops a loop after 3 hops', async () => {
    const seen: string[] = [];
    const server = http.createServer((req, res) => {
      // The test page has an origin of its own: let it read the answers.
      res.setHeader('Access-Control-Allow-Origin', '*');
      res.setHeader('Access-Control-Allow-Headers', '*');
      if (req.method === 'OPTIONS') return void res.end();
      const url = req.url!.replace(/(.)\/+$/, '$1');
      seen.push(`${url} ${req.headers['x-api-key'] ?? '-'}`);
      const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
      if (url === '/task/1') return void res.end(JSON.stringify({ output: { video_url: `${base}/file` } }));
      if (url === '/file') return void res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(Buffer.from([1, 2, 3]));
      if (url === '/task/2') return void res.end(JSON.stringify({ status: 'SUCCEEDED' }));
      if (url === '/task/2/content') return void res.writeHead(200, { 'content-type': 'video/webm' }).end('vid');
      res.end(JSON.stringify({ data: { url: `${base}/loop` } }));
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    try {
      const opts = { fetch, kind: 'video' as const, taskId: '1', queryAuth: { header: 'X-API-Key' }, apiKey: 'k9' };
      expect(await fetchTaskResult({ ...opts, queryUrl: `${base}/task/1` })).toBe('data:video/mp4;base64,AQID');
      expect(seen).toEqual(['/task/1 k9', '/file -']);
      expect(await fetchTaskResult({ ...opts, queryUrl: `${base}/task/2/` })).toBe(`data:video/webm;base64,${Buffer.from('vid').toString('base64')}`);
      seen.length = 0;
      await expect(fetchTaskResult({ ...opts, queryUrl: `${base}/loop` })).rejects.toThrow(TOO_MANY_HOPS_TEXT);
      expect(seen).toHaveLength(4);
      await expect(fetchTaskResult({ ...opts, queryUrl: '' })).rejects.toThrow('这条记录没有查询地址。请用当前版本再生成一次后才能取回。');
    } finally {
      server.close();
    }
  });
});

describe('fileToDataUri', () => {
  const fixture = useTestHost({ scope: 'file' });

  it('reads media files through the host command and refuses other files', async () => {
    const dir = path.join(fixture.dir, 'refs');
    mkdirSync(dir);
    const clip = path.join(dir, '片段 1.webm');
    writeFileSync(clip, Buffer.from([0x1a, 0x45, 0xdf, 0xa3]));
    writeFileSync(path.join(dir, 'notes.txt'), 'secret notes');
    expect(await siteFileToDataUri(`  ${clip} `)).toBe('data:video/webm;base64,GkXfow==');
    await expect(siteFileToDataUri(path.join(dir, 'notes.txt'))).rejects.toThrow(NOT_MEDIA_FILE_TEXT);
    await expect(siteFileToDataUri(dir)).rejects.toThrow(NOT_MEDIA_FILE_TEXT);
  });

  it('downloads results through the host; a video keeps a video type', async () => {
    const mp4 = Buffer.from('000000186674797069736f6d0000020069736f6d69736f32', 'hex');
    const odd = Buffer.from('not a known container at all');
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': req.url === '/clip.mp4' ? 'video/mp4' : 'application/octet-stream' });
      res.end(req.url === '/clip.mp4' ? mp4 : odd);
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    const base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    try {
      const download = buildSiteHost({ audit }, { textFactories: TEXT_FACTORIES }).urlToBase64 as (url: string) => Promise<string>;
      expect(await download(`${base}/clip.mp4`)).toBe(`data:video/mp4;base64,${mp4.toString('base64')}`);
      // Unknown bytes keep the download's image fallback.
      expect(await download(`${base}/blob`)).toBe(`data:image/jpeg;base64,${odd.toString('base64')}`);
    } finally {
      server.close();
    }
    expect(retypeVideoDownload('data:image/jpeg;base64,GkXfow==')).toBe('data:video/webm;base64,GkXfow==');
    expect(retypeVideoDownload('data:image/jpeg;base64,%%')).toBe('data:image/jpeg;base64,%%');
  });
});

