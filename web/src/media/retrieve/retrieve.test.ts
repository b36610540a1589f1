// Retrieving interrupted runs against the real host (works on disk) and the
// provider fake (the query), with the real site layer in between.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { type SiteRegistry, loadSiteRegistry } from '@/sites/siteRegistry';
import { emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { type ProviderSite, PNG_BASE64, startProviderSite } from '../../../../scripts/fakes/provider-site.mjs';
import type { RunLogEntry } from '../runlog';
import { type RetrieveDeps, canRetrieve, retrieveRunResult } from './index';

const FIXTURES = path.resolve(__dirname, '../../../../e2e/fixtures/sites');
const site = (id: string) => {
  const source = readFileSync(path.join(FIXTURES, `${id}.ts`), 'utf8');
  return { id, sourceKind: 'user' as const, source, sourceHash: createHash('sha256').update(source).digest('hex') };
};

// The page's fetch refuses cross-origin reads here; the fake is reached with Node's own client.
function loopbackFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method: init.method ?? 'GET', headers: init.headers as http.OutgoingHttpHeaders }, (res) => {
      const parts: Buffer[] = [];
      res.on('data', (c: Buffer) => parts.push(c));
      res.on('end', () => {
        const headers = Object.entries(res.headers).map(([k, v]) => [k, String(v)] as [string, string]);
        resolve(new Response(Buffer.concat(parts), { status: res.statusCode ?? 500, headers }));
      });
    });
    req.on('error', reject);
    req.end(typeof init.body === 'string' ? init.body : undefined);
  });
}

let fake: ProviderSite;
let registry: SiteRegistry;
const config = () =>
  normalizeApiSitesConfig({
    sites: {
      fakeimg: { enabled: true, publicInputValues: { baseUrl: fake.url } },
      fakevid: { enabled: true, publicInputValues: { baseUrl: fake.url } },
    },
  });

beforeAll(async () => {
  fake = await startProviderSite();
  registry = await loadSiteRegistry([site('fakeimg'), site('fakevid')], config());
});
afterAll(() => fake.stop());

describe('retrieving a run result', () => {
  const w = useWorksHost();
  const deps = (): Partial<RetrieveDeps> => ({
    queryOptions: {
      resolveState: () => ({ registry, config: config() }),
      hostDeps: { apiFetch: loopbackFetch, logSink: () => {} },
    },
  });
  let id = '';
  const work = () => useProjectsStore().current!;
  const dir = () => w.workDir('取回');
  const record = (over: Partial<RunLogEntry>): RunLogEntry => ({
    v: 1, id: 'r1', ts: 1, durMs: 5, kind: 'video', trigger: 'manual', projectId: id, projectName: '取回', unit: '镜',
    siteId: 'fakevid', modelName: 'clip', status: 'error', shotId: 's1', remoteTaskId: 'vid-7', ...over,
  });

  beforeEach(async () => {
    fake.requests.length = 0;
    const store = useProjectsStore();
    id = await store.create('取回');
    store.current!.shots = [{ ...emptyShot(1), id: 's1', epIndex: 1 }];
    expect(await store.persist()).toBe(true);
  });

  it('tells which records can be retrieved', () => {
    expect([
      canRetrieve(record({})),
      canRetrieve(record({ remoteTaskId: ' ', remoteQueryUrl: 'https://q' })),
      canRetrieve(record({ remoteTaskId: ' ' })),
      canRetrieve(record({ status: 'running' })),
    ]).toEqual([true, true, false, false]);
  });

  it('heals from an output file already on disk without asking the provider', async () => {
    w.writeFile(path.join(dir(), 'assets/第1集/分镜图/镜001_1.png'), Buffer.from(PNG_BASE64, 'base64') as unknown as string);
    const rec = record({ kind: 'grid', outputKey: 'assets/第1集/分镜图/镜001_1.png', error: 'HTTP 502' });
    expect(await retrieveRunResult(rec, deps())).toEqual({ ok: true, mode: 'heal', outputKey: '第1集/分镜图/镜001_1.png' });
    expect(fake.requests).toHaveLength(0);
    expect([rec.status, rec.error, rec.outputKey]).toEqual(['ok', undefined, '第1集/分镜图/镜001_1.png']);
    const saved = w.readJson(path.join(dir(), 'project.json')) as { shots: Array<Record<string, unknown>> };
    expect(saved.shots[0]).toMatchObject({ gridKey: '第1集/分镜图/镜001_1.png', gridKeys: ['第1集/分镜图/镜001_1.png'], gridStatus: 'done' });
  });

  it('fetches a finished video from the provider through a masked query URL and stores it', async () => {
    const rec = record({ remoteQueryUrl: `${fake.url}/files/vid-7.mp4?k=[REDACTED:apiKey]`, remoteQueryAuth: { header: 'Authorization', scheme: 'Bearer' } });
    registry.sites.find((s) => s.id === 'fakevid')!.secretValues = { apiKey: 'sk-retrieve-123456' };
    const { setSiteSecretSource } = await import('../runlog');
    setSiteSecretSource((siteId) => registry.sites.find((s) => s.id === siteId)?.secretValues ?? {});
    try {
      const res = await retrieveRunResult(rec, deps());
      expect(res).toEqual({ ok: true, mode: 'remote', outputKey: '第1集/视频/镜001_1.mp4' });
    } finally {
      setSiteSecretSource(null);
    }
    const shot = work().shots[0]!;
    expect([shot.videoKey, shot.status, shot.videoHist]).toEqual(['第1集/视频/镜001_1.mp4', 'done', [{ key: '第1集/视频/镜001_1.mp4' }]]);
    expect(readFileSync(path.join(dir(), 'assets/第1集/视频/镜001_1.mp4')).subarray(4, 8).toString()).toBe('ftyp');
    expect(rec.status).toBe('ok');
  });

  it.each([
    ['an image answer to a video record', () => record({ remoteQueryUrl: `${fake.url}/files/out.png` }), '取回的文件不是有效视频'],
    ['a deleted shot', () => record({ shotId: 'gone' }), '对应镜头已不在项目里'],
    ['a deleted asset', () => record({ kind: 'asset', assetName: '林晚' }), '对应资产已不在项目里'],
    ['a work that is gone', () => record({ projectId: 'nowhere' }), '对应项目不在工作区，无法写入时间轴'],
    ['a record without task', () => record({ remoteTaskId: '' }), '这条记录没有可查询的任务 ID 或查询地址'],
  ])('refuses %s and leaves the work alone', async (_n, rec, error) => {
    const before = JSON.stringify(work());
    expect(await retrieveRunResult(rec(), deps())).toEqual({ ok: false, error });
    expect(JSON.stringify(work())).toBe(before);
  });

  it('refuses while the target generates', async () => {
    work().shots[0]!.status = 'pending';
    expect(await retrieveRunResult(record({}), deps())).toEqual({ ok: false, error: '该镜正在生成中，请等当前任务结束后再取回' });
    expect(fake.requests).toHaveLength(0);
  });

  it('drops the oldest of eight grid versions from the list but keeps its file', async () => {
    const keys = Array.from({ length: 8 }, (_, i) => `第1集/分镜图/镜001_${i + 1}.png`);
    for (const k of keys) w.writeFile(path.join(dir(), 'assets', k), 'x');
    Object.assign(work().shots[0]!, { gridKeys: keys.slice(0, 7), gridKey: keys[7] });
    const res = await retrieveRunResult(record({ kind: 'grid', siteId: 'fakeimg', modelName: 'img', remoteQueryUrl: `${fake.url}/files/out.png` }), deps());
    expect(res).toEqual({ ok: true, mode: 'remote', outputKey: '第1集/分镜图/镜001_9.png' });
    expect(work().shots[0]!.gridKeys).toEqual([...keys.slice(1), '第1集/分镜图/镜001_9.png']);
    expect(existsSync(path.join(dir(), 'assets', keys[0]!))).toBe(true);
  });
});
