// Test helper: runs scripts/fakes/fake-cloud-gpu.mjs as a child process and
// reads its ports, request log and scenario switches.
import { request } from 'node:http';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { setPluginFetch } from '@/net/apiFetch';
import { setAutoDlHosts } from '@/cloudGpu/autodlCatalogue';
import { fakeCall, startFakeScript } from './fakeScript';

export interface CloudLogEntry {
  port: 'api' | 'panel';
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
}

export interface FakeCloudGpu {
  url: string;
  /** The panel's address ("" without --panel). */
  panelUrl: string;
  token: string;
  log(): Promise<CloudLogEntry[]>;
  scenario(s: Record<string, unknown>): Promise<void>;
  advance(): Promise<void>;
  reset(): Promise<void>;
  stop(): Promise<void>;
}

export const FAKE_TOKEN = 'fake-dev-token-0001';

export async function startFakeCloudGpu(args: string[] = []): Promise<FakeCloudGpu> {
  const fake = await startFakeScript('fake-cloud-gpu.mjs', args);
  const [port, panelPort] = fake.ports;
  const url = `http://127.0.0.1:${port}`;
  const post = (p: string, body: unknown): Promise<string> => fakeCall('POST', `${url}${p}`, JSON.stringify(body));
  return {
    url,
    panelUrl: panelPort ? `http://127.0.0.1:${panelPort}` : '',
    token: FAKE_TOKEN,
    log: async () => JSON.parse(await fakeCall('GET', `${url}/__fake/log`)) as CloudLogEntry[],
    scenario: async (s) => void (await post('/__fake/scenario', s)),
    advance: async () => void (await post('/__fake/advance', {})),
    reset: async () => void (await post('/__fake/reset', {})),
    stop: fake.stop,
  };
}

/**
 * One fake for a suite: the pool's hosts and the window's HTTP plug-in point
 * at it, and every test starts from a reset fake and empty local storage. The
 * answer is filled in once the fake has started.
 */
export function useFakeCloudGpu(args: string[] = []): FakeCloudGpu {
  const fake = {} as FakeCloudGpu;
  beforeAll(async () => {
    Object.assign(fake, await startFakeCloudGpu(args));
    setAutoDlHosts({ api: fake.url, market: fake.url });
    setPluginFetch(nodeFetch);
  });
  afterAll(async () => {
    setPluginFetch(null);
    setAutoDlHosts(null);
    await fake.stop?.();
  });
  beforeEach(async () => {
    await fake.reset();
    localStorage.clear();
  });
  return fake;
}

/**
 * The window's HTTP plug-in as the page tests see it: a plain Node request to
 * this machine, answered as a Response (the test window's own fetch keeps to
 * its origin).
 */
export function nodeFetch(url: string, init: RequestInit = {}): Promise<Response> {
  const headers: Record<string, string> = {};
  new Headers(init.headers).forEach((value, name) => (headers[name] = value));
  return new Promise((resolve, reject) => {
    const req = request(url, { method: init.method ?? 'GET', headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('end', () => {
        const out = new Headers();
        for (const [k, v] of Object.entries(res.headers)) if (typeof v === 'string') out.set(k, v);
        resolve(new Response(new Uint8Array(Buffer.concat(chunks)), { status: res.statusCode ?? 0, headers: out }));
      });
    });
    req.on('error', reject);
    const body = init.body;
    req.end(typeof body === 'string' ? body : body instanceof Uint8Array ? Buffer.from(body) : undefined);
  });
}
