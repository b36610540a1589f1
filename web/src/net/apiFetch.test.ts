import { readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { resetRuntimeConfigForTest, setRuntimeConfig } from '@/shell/runtimeConfig';
import { MAKER_WEB_BASE } from '@/shell/storageKeys';
import { logsRoot } from '@/shell/workPaths';
import { apiFetch, downloadExternalDataUri, isLocalUrl, setPluginFetch, type PluginFetchInit } from './apiFetch';
import { networkAuditFlushed, readStoredAudit } from './networkAudit';

// A loopback page server. Its address is an IPv4-mapped IPv6 address: the
// page counts it as an outside address (gated road) while the connection
// stays on 127.0.0.1.
type Handler = (req: IncomingMessage, body: Buffer, res: ServerResponse) => void;
let server: Server;
let handler: Handler = (_req, _body, res) => res.end();
let base = '';
const received: Array<{ method: string; url: string; headers: IncomingMessage['headers']; body: Buffer }> = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    const parts: Buffer[] = [];
    req.on('data', (c: Buffer) => parts.push(c));
    req.on('end', () => {
      const body = Buffer.concat(parts);
      received.push({ method: req.method ?? '', url: req.url ?? '', headers: req.headers, body });
      handler(req, body, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '::ffff:127.0.0.1', resolve));
  base = `http://[::ffff:127.0.0.1]:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

// No system proxy for the host: the fake is reached directly.
const fixture = useTestHost({
  scope: 'file',
  env: { http_proxy: '', https_proxy: '', all_proxy: '', HTTP_PROXY: '', HTTPS_PROXY: '', ALL_PROXY: '' },
});

// The real host, with the commands the page sends recorded.
let commands: string[] = [];
beforeEach(() => {
  commands = [];
  received.length = 0;
  localStorage.clear();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  const host = fixture.host;
  const recording: Transport = {
    invoke: (command, args) => {
      commands.push(command);
      return host.invoke(command, args);
    },
    channel: (onMessage) => host.channel(onMessage),
    closeChannel: (marker) => host.closeChannel(marker),
    listen: (event, h) => host.listen(event, h),
  };
  setTransport(recording);
  setRuntimeConfig(normalizeAppConfig({}));
});
afterEach(() => {
  vi.restoreAllMocks();
  setPluginFetch(null);
  resetRuntimeConfigForTest();
});

/** The gateway commands sent (the audit's own file commands left out). */
function gatewayCommands(): string[] {
  return commands.filter((c) => c.includes('gated'));
}

async function readAll(response: Response): Promise<Uint8Array> {
  return new Uint8Array(await response.arrayBuffer());
}

async function auditLines(): Promise<Array<Record<string, unknown>>> {
  await networkAuditFlushed();
  const file = path.join(await logsRoot(), 'network-audit.log');
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l) as Record<string, unknown>);
}

describe('apiFetch through gated_fetch', () => {
  it('streams a 5 MB body in order', async () => {
    const body = Buffer.alloc(5 * 1024 * 1024);
    for (let i = 0; i < body.length; i++) body[i] = (i * 31 + (i >> 16)) & 0xff;
    handler = (_req, _b, res) => {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      // In pieces, so that the host streams while the server still sends.
      let at = 0;
      const next = (): void => {
        if (at >= body.length) return void res.end();
        res.write(body.subarray(at, at + 700_000), next);
        at += 700_000;
      };
      next();
    };
    const response = await apiFetch(`${base}/blob`);
    expect(response.status).toBe(200);
    expect(response.headers.get('content-type')).toBe('application/octet-stream');
    const bytes = await readAll(response);
    expect(bytes.length).toBe(body.length);
    expect(Buffer.from(bytes).equals(body)).toBe(true);
    expect(gatewayCommands()).toEqual(['gated_fetch']);
  });

  it('an abort after meta sends exactly one cancel and errors the stream', async () => {
    let closed!: () => void;
    const connectionClosed = new Promise<void>((resolve) => (closed = resolve));
    handler = (_req, _b, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write('data: first\n\n');
      res.on('close', () => closed());
    };
    const abort = new AbortController();
    const response = await apiFetch(`${base}/events`, { signal: abort.signal });
    const reader = response.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('data: first\n\n');
    abort.abort();
    await expect(reader.read()).rejects.toMatchObject({ name: 'AbortError' });
    await connectionClosed;
    expect(commands.filter((c) => c === 'cancel_gated_fetch')).toHaveLength(1);
    const phases = readStoredAudit().map((e) => e.phase);
    expect(phases).toEqual(['response', 'request']);
  });

  it('leaves no channel handler behind after ended, failed and aborted fetches', async () => {
    handler = (req, _b, res) => {
      if (req.url === '/ok') return void res.writeHead(200, { 'content-type': 'text/plain' }).end('done');
      res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '100' });
      // /broken: the connection drops mid-body; /slow: the body never ends.
      if (req.url === '/broken') res.write('part', () => res.destroy());
      else res.write('part');
    };
    const runs: Array<Promise<unknown>> = [];
    for (let i = 0; i < 100; i++) {
      const kind = i % 3;
      if (kind === 0) {
        runs.push(apiFetch(`${base}/ok`).then((r) => r.text()));
      } else if (kind === 1) {
        runs.push(
          apiFetch(`${base}/broken`)
            .then((r) => r.text())
            .then(
              () => 'unexpected',
              () => 'failed',
            ),
        );
      } else {
        const abort = new AbortController();
        runs.push(
          apiFetch(`${base}/slow`, { signal: abort.signal })
            .then((r) => {
              abort.abort();
              return r.text();
            })
            .then(
              () => 'unexpected',
              () => 'aborted',
            ),
        );
      }
    }
    const results = await Promise.all(runs);
    expect(results.filter((r) => r === 'done')).toHaveLength(34);
    expect(results.filter((r) => r === 'failed')).toHaveLength(33);
    expect(results.filter((r) => r === 'aborted')).toHaveLength(33);
    expect(fixture.host.openChannelCount).toBe(0);
  });

  it('audits the request without query string or prompt', async () => {
    handler = (_req, _b, res) => res.writeHead(201, { 'content-type': 'application/json' }).end('{"id":1}');
    const payload = JSON.stringify({ model: 'img-2', prompt: '雨夜的霓虹街道', size: '1024x1024' });
    const response = await apiFetch(`${base}/v1/images?key=secret-token`, { method: 'POST', body: payload });
    expect(await response.json()).toEqual({ id: 1 });
    expect(received[0]!.headers['content-type']).toBe('text/plain;charset=UTF-8');
    expect(received[0]!.body.toString()).toBe(payload);

    const lines = await auditLines();
    const request = lines.find((l) => l.phase === 'request' && String(l.target).endsWith('/v1/images'))!;
    expect(request.target).toBe(`http://[::ffff:7f00:1]:${(server.address() as AddressInfo).port}/v1/images`);
    expect(request.method).toBe('POST');
    expect(request.body).toEqual({ keys: ['model', 'prompt', 'size'], model: 'img-2', size: '1024x1024', promptLen: 7 });
    expect(JSON.stringify(lines)).not.toContain('secret-token');
    expect(JSON.stringify(lines)).not.toContain('霓虹');
    expect(lines[lines.indexOf(request) + 1]).toMatchObject({ phase: 'response', status: 201, ok: true });
  });

  it('sends bodies as text or base64 with the headers a Request derives', async () => {
    handler = (req, _b, res) => {
      if (req.url === '/empty') return void res.writeHead(204, { 'x-dup': 'a' }).end();
      res.writeHead(404, [['x-dup', 'one'], ['x-dup', 'two'], ['content-type', 'application/json']]).end('{"error":"no"}');
    };
    const form = new FormData();
    form.append('field', '值');
    const missing = await apiFetch(`${base}/form`, { method: 'POST', body: form, headers: { 'X-Trace': '7' } });
    expect(missing.status).toBe(404);
    expect(missing.ok).toBe(false);
    expect(missing.headers.get('x-dup')).toBe('two');
    expect(await missing.json()).toEqual({ error: 'no' });
    expect(received[0]!.headers['content-type']).toMatch(/^multipart\/form-data; ?boundary=/);
    expect(received[0]!.headers['x-trace']).toBe('7');
    expect(received[0]!.body.toString()).toContain('值');

    const bytes = await apiFetch(`${base}/bytes`, { method: 'PUT', body: new Uint8Array([0, 255, 7]) });
    expect(bytes.status).toBe(404);
    expect([...received[1]!.body]).toEqual([0, 255, 7]);

    const fromRequest = await apiFetch(new Request(`${base}/req`, { method: 'PATCH', body: 'r', headers: { 'x-r': '1' } }));
    expect(fromRequest.status).toBe(404);
    expect(received[2]).toMatchObject({ method: 'PATCH', url: '/req' });
    expect(received[2]!.body.toString()).toBe('r');
    expect(received[2]!.headers['x-r']).toBe('1');
    received.length = 2;

    const empty = await apiFetch(`${base}/empty`, { body: 'x', method: 'POST', headers: [['Content-Type', 'text/csv']] });
    expect(empty.status).toBe(204);
    expect(empty.body).toBeNull();
    expect(received[2]!.headers['content-type']).toBe('text/csv');
  });

  it('fails with the host text before meta and writes an error entry', async () => {
    const closedPort = await new Promise<number>((resolve) => {
      const s = createServer().listen(0, '::ffff:127.0.0.1', () => {
        const port = (s.address() as AddressInfo).port;
        s.close(() => resolve(port));
      });
    });
    await expect(apiFetch(`http://[::ffff:127.0.0.1]:${closedPort}/x`)).rejects.toThrow(
      `HTTP connection failed for http://[::ffff:7f00:1]:${closedPort} (egress: 系统网络环境)`,
    );
    expect(readStoredAudit()[0]).toMatchObject({ phase: 'error' });
  });

  it('an abort before the call rejects without any command', async () => {
    const abort = new AbortController();
    abort.abort();
    await expect(apiFetch(`${base}/x`, { signal: abort.signal })).rejects.toMatchObject({ name: 'AbortError' });
    const later = new AbortController();
    const pending = apiFetch(`${base}/x`, { method: 'POST', body: new Blob(['b']), signal: later.signal });
    later.abort(new Error('stop'));
    await expect(pending).rejects.toThrow('stop');
    expect(commands).toEqual([]);
  });
});

describe('roads', () => {
  it.each(['http://localhost:8188/x', 'http://127.0.0.1/', 'http://0.0.0.0:1/', 'http://a.localhost/', 'http://[::1]:3/'])(
    '%s is local',
    (url) => expect(isLocalUrl(url)).toBe(true),
  );
  it.each(['http://10.0.0.1/', 'http://[::ffff:127.0.0.1]/', 'not a url', 'http://localhost.example/'])('%s is not local', (url) =>
    expect(isLocalUrl(url)).toBe(false),
  );

  it('local addresses and the maker site take the HTTP plug-in and are not audited', async () => {
    setRuntimeConfig(normalizeAppConfig({ netMode: 'proxy', proxyUrl: ' http://10.0.0.2:8080 ' }));
    const calls: Array<[string, PluginFetchInit]> = [];
    setPluginFetch((url, init) => {
      calls.push([url, init]);
      return Promise.resolve(new Response('ok'));
    });
    await apiFetch('http://127.0.0.1:8188/prompt', { method: 'POST' });
    await apiFetch(`${MAKER_WEB_BASE}/api/notice`);
    expect(calls[0]).toEqual(['http://127.0.0.1:8188/prompt', { method: 'POST' }]);
    expect(calls[1]).toEqual([`${MAKER_WEB_BASE}/api/notice`, { proxy: { all: 'http://10.0.0.2:8080' } }]);
    expect(commands).toEqual([]);
    expect(readStoredAudit()).toEqual([]);
  });
});

describe('downloadExternalDataUri', () => {
  it('answers a data URI and audits request and response', async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
    handler = (_req, _b, res) => res.writeHead(200, { 'content-type': 'text/plain' }).end(png);
    const uri = await downloadExternalDataUri(`${base}/a.png?sig=1`, { requestId: 'dl-test' });
    expect(uri).toBe(`data:image/png;base64,${png.toString('base64')}`);
    const stored = readStoredAudit();
    expect(stored.map((e) => e.phase)).toEqual(['response', 'request']);
    expect(stored[0]).toMatchObject({ status: 200, ok: true, method: 'GET' });
    expect(stored[1]).toMatchObject({ body: null });
  });

  it('an abort cancels the host download without an error entry', async () => {
    handler = (_req, _b, res) => {
      res.writeHead(200, { 'content-type': 'image/png', 'content-length': '100' });
      res.write('partial');
    };
    const abort = new AbortController();
    const pending = downloadExternalDataUri(`${base}/slow.png`, { signal: abort.signal, requestId: 'dl-abort' });
    await vi.waitFor(() => expect(received).toHaveLength(1));
    abort.abort();
    await expect(pending).rejects.toThrow('REQUEST_CANCELLED');
    expect(gatewayCommands()).toEqual(['gated_download_data_uri', 'cancel_gated_fetch']);
    expect(readStoredAudit().map((e) => e.phase)).toEqual(['request']);
  });
});
