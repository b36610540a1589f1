import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import { setTransport } from '@/host/invoke';
import { useTestHost } from '@tests/support/host/testHostFixture';
import {
  comfyAuthHeaders,
  comfyGetJson,
  comfyGpuName,
  comfyQueueLength,
  comfyRequest,
  ComfyUIError,
  probeComfyUI,
  type ComfyTarget,
} from './comfyClient';
import { startFakeComfyUI, type FakeComfyUI } from '@tests/support/fakes/fakeComfyUIProcess';

describe('authentication headers', () => {
  it.each([
    [{ authType: 'none', username: 'u', credential: 'p' }, {}],
    [{ authType: 'basic', username: 'u', credential: '' }, {}],
    [{ authType: 'basic', credential: 'pw' }, { Authorization: `Basic ${btoa(':pw')}` }],
    [{ authType: 'basic', username: 'ann', credential: 'pw' }, { Authorization: `Basic ${btoa('ann:pw')}` }],
    [{ authType: 'header', username: ' X-Key ', credential: 'v1' }, { 'X-Key': 'v1' }],
    [{ authType: 'header', username: '  ', credential: 'v1' }, {}],
  ] as const)('%o sends %o', (auth, headers) => {
    expect(comfyAuthHeaders(auth)).toEqual(headers);
  });
});

describe('against the fake through the real host', () => {
  const fixture = useTestHost({ scope: 'file' });
  let open: FakeComfyUI;
  let locked: FakeComfyUI;
  let forbidden: FakeComfyUI;
  beforeAll(async () => {
    [open, locked, forbidden] = await Promise.all([
      startFakeComfyUI(['--models', 'checkpoints=a.safetensors,b.safetensors;loras=l.safetensors', '--gpu', 'Test GPU 4090']),
      startFakeComfyUI(['--auth', 'header:X-Token:s3cret']),
      startFakeComfyUI(['--forbid']),
    ]);
  });
  afterAll(async () => {
    await Promise.all([open.stop(), locked.stop(), forbidden.stop()]);
  });
  beforeEach(() => setTransport(fixture.host));

  const target = (url: string, extra: Partial<ComfyTarget> = {}): ComfyTarget => ({ address: url, authType: 'none', ...extra });

  it('reaches a name under .localhost after rewriting it, with origin headers of the real target', async () => {
    await open.reset();
    const probe = await probeComfyUI(target(`http://app.localhost:${open.port}/`));
    expect(probe.nodeCount).toBe(5);
    expect(probe.models).toEqual({ checkpoints: ['a.safetensors', 'b.safetensors'], loras: ['l.safetensors'] });
    const log = await open.log();
    expect(log[0]?.headers.origin).toBe(`http://localhost:${open.port}`);
    expect(log[0]?.headers.referer).toBe(`http://localhost:${open.port}/`);
    expect(log.some((e) => e.path === '/ws')).toBe(false);
    expect(await comfyGpuName(target(`http://app.localhost:${open.port}`))).toBe('Test GPU 4090');
    expect(await comfyQueueLength(target(open.url))).toBe(0);
  });

  it('refuses a listen-on-all address with the host refusal, sending nothing', async () => {
    await open.reset();
    const refused = await probeComfyUI(target(`http://0.0.0.0:${open.port}/`)).catch((e: unknown) => e);
    expect(refused).toMatchObject({ kind: 'unreachable', message: '连接不上：loopback_fetch 只允许本机回环地址' });
    expect(await open.log()).toEqual([]);
  });

  it('sends the header secret and explains refusals', async () => {
    const withKey = target(locked.url, { authType: 'header', authUsername: 'X-Token' });
    expect(await comfyGpuName(withKey, 's3cret')).toBe('Test GPU');
    const wrong = await probeComfyUI(withKey, 'nope').catch((e: unknown) => e);
    expect(wrong).toMatchObject({ kind: 'auth', status: 401, message: '口令被拒（HTTP 401），请检查「高级」里填的用户名/口令' });
    const proxy = await probeComfyUI(target(forbidden.url)).catch((e: unknown) => e);
    expect(proxy).toBeInstanceOf(ComfyUIError);
    expect((proxy as ComfyUIError).message).toBe(
      '实例返回 403（拒绝访问）。该地址前面可能有反向代理或网关在拦；若你确实没设口令，请确认填的是 ComfyUI 本身的地址。',
    );
  });

  it('reports unreachable servers and a time-out in seconds', async () => {
    const closed = await probeComfyUI(target('http://127.0.0.1:9')).catch((e: unknown) => e);
    expect(closed).toMatchObject({ kind: 'unreachable' });
    expect((closed as Error).message.startsWith('连接不上：')).toBe(true);

    const silent: Server = createServer(() => {});
    await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
    const port = (silent.address() as { port: number }).port;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      const pending = comfyGetJson({ address: `http://127.0.0.1:${port}`, path: '/object_info', auth: { authType: 'none' }, timeoutMs: 120_000 });
      const caught = pending.catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(120_000);
      expect(await caught).toMatchObject({ kind: 'unreachable', message: '连接超时（120 秒）' });
    } finally {
      vi.useRealTimers();
      silent.closeAllConnections();
      silent.close();
    }
  });

  it('reads a large answer of a local server whole, with its secret', async () => {
    const bytes = 3 * 1024 * 1024 + 1;
    await locked.scenario({ bigViewBytes: bytes });
    try {
      const path = '/view?filename=a.mp4&subfolder=&type=output';
      const got = await comfyRequest(`http://app.localhost:${locked.port}`, path, { headers: { 'X-Token': 's3cret' }, large: true });
      expect(got.status).toBe(200);
      expect(got.contentType).toBe('video/mp4');
      expect(got.bytes.length).toBe(bytes);
      expect(got.bytes.every((b) => b === 7)).toBe(true);
      const refused = await comfyRequest(locked.url, path, { headers: { 'X-Token': 'nope' }, large: true });
      expect(refused.status).toBe(401);
      expect(JSON.parse(refused.text())).toEqual({ error: 'unauthorized' });
    } finally {
      await locked.reset();
    }
  });

  it('ends a request to a silent local server in the host when cancelled or timed out', async () => {
    // The server counts requests that arrived and connections the host dropped.
    let arrived = 0;
    let dropped = 0;
    const silent: Server = createServer((req) => {
      arrived += 1;
      req.socket.on('close', () => (dropped += 1));
    });
    await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
    const address = `http://127.0.0.1:${(silent.address() as { port: number }).port}`;
    try {
      const controller = new AbortController();
      const pending = comfyRequest(address, '/api/comfy/status', {}, controller.signal).catch((e: unknown) => e);
      await vi.waitFor(() => expect(arrived).toBe(1));
      controller.abort();
      expect(await pending).toMatchObject({ kind: 'aborted', message: '已取消' });
      await vi.waitFor(() => expect(dropped).toBe(1));

      // The caller's time-out is the request's own limit in the host, with no cancel needed.
      const timed = await comfyRequest(address, '/object_info', { timeoutMs: 300 }).catch((e: unknown) => e);
      expect(String(timed)).toBe(`error sending request for url (${address}/object_info)`);
      await vi.waitFor(() => expect(dropped).toBe(2));
      expect(arrived).toBe(2);
    } finally {
      silent.closeAllConnections();
      silent.close();
    }
  });

  it('fails at once for a cancelled signal', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(probeComfyUI(target(open.url), undefined, controller.signal)).rejects.toMatchObject({ kind: 'aborted', message: '已取消' });
  });
});
