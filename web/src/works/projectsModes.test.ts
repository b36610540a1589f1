// Works outside the host: through the development file server (a loopback
// fake) and in a plain browser's local storage.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { toastList } from '@/shell/toasts';
import { type DevFileServer, startDevFileServer } from '../../../scripts/fakes/dev_file_server.mjs';
import { emptyShot } from '@/records/projectRecord';
import { loadProject, saveProject } from './projectsDisk';
import { useProjectsStore } from './projectsStore';
import { currentStoreMode } from './storeMode';
import { resetWorksState } from '@tests/support/fixtures/worksFixture';

describe('works on the development file server', () => {
  let server: DevFileServer;
  beforeAll(async () => {
    server = await startDevFileServer();
  });
  afterAll(() => server.stop());
  beforeEach(() => {
    resetWorksState();
    setTransport(null);
    server.projects.clear();
    server.requests.length = 0;
    setRuntimeConfig(normalizeAppConfig({ netMode: 'proxy', proxyUrl: `${server.url}/` }));
  });

  it('gathers quick saves of one work into one request carrying the latest record', async () => {
    expect(currentStoreMode()).toBe('fs');
    const store = useProjectsStore();
    const id = await store.create('开发');
    store.current!.shots.push(emptyShot(1));
    const saves = [store.persist(), store.persist()];
    expect(await Promise.all(saves)).toEqual([true, true]);
    const posts = server.requests.filter((r) => r.method === 'POST');
    // The create waited for its own save; the two quick ones share one request.
    expect(posts.length).toBe(2);
    expect(posts.map((p) => p.query)).toEqual([{ id }, { id }]);
    expect(server.projects.get(id)).toMatchObject({ id, name: '开发', shots: [{ index: 1 }] });

    await store.refresh();
    expect(store.list.map((e) => [e.id, e.shots])).toEqual([[id, 1]]);
    expect(await loadProject(id)).toMatchObject({ id });
    expect(await loadProject('missing')).toBeNull();
    expect(await store.open(id)).toBe(true);
  });

  it('rejects every waiting save with the status text when the server fails', async () => {
    const record = { id: 'w1', name: 'w', assets: [], shots: [], updatedAt: 1 };
    server.failNext(503);
    const saves = [saveProject(record, []), saveProject({ ...record, updatedAt: 2 }, [])];
    const outcomes = await Promise.allSettled(saves);
    expect(outcomes.map((o) => (o.status === 'rejected' ? (o.reason as Error).message : 'ok'))).toEqual([
      '项目保存失败（HTTP 503）',
      '项目保存失败（HTTP 503）',
    ]);
  });

  it('deletes a work on the server and re-reads the list', async () => {
    const store = useProjectsStore();
    const keep = await store.create('留');
    const gone = await store.create('删');
    await store.deletePhysical(gone);
    expect([...server.projects.keys()]).toEqual([keep]);
    expect(store.list.map((e) => e.id)).toEqual([keep]);
  });
});

describe('works in a plain browser', () => {
  const happyDOM = (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM;
  beforeEach(() => {
    happyDOM.setURL('https://pages.example.test/');
    resetWorksState();
    setTransport(null);
    setRuntimeConfig(normalizeAppConfig({}));
  });
  afterEach(() => happyDOM.setURL('http://localhost:3000/'));

  it('keeps works in local storage and lists cached records the list lost', async () => {
    expect(currentStoreMode()).toBe('local');
    const store = useProjectsStore();
    const id = await store.create('本地');
    expect(JSON.parse(localStorage.getItem(`palvo_proj_${id}`)!)).toMatchObject({ id, name: '本地' });
    localStorage.setItem('palvo_proj_lost0001', JSON.stringify({ id: 'lost0001', shots: [{}], assets: [] }));
    localStorage.setItem(
      'palvo_projects',
      JSON.stringify([...JSON.parse(localStorage.getItem('palvo_projects')!), { id: 'nocache1', name: '空' }]),
    );
    await store.refresh();
    expect(store.list.map((e) => [e.id, e.name])).toEqual([
      [id, '本地'],
      ['nocache1', '空'],
      ['lost0001', '未命名作品'],
    ]);
    expect(JSON.parse(localStorage.getItem('palvo_proj_nocache1')!)).toMatchObject({ id: 'nocache1', shots: [] });
    expect(await store.open('lost0001')).toBe(true);
  });

  it('says so when local storage is full, and keeps the record in memory', async () => {
    const store = useProjectsStore();
    await store.create('满');
    const full = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    try {
      store.current!.shots.push(emptyShot(1));
      expect(await store.persist()).toBe(false);
    } finally {
      full.mockRestore();
    }
    expect(store.current!.shots.length).toBe(1);
    expect(toastList[0]?.msg).toMatch(/空间不足/);
  });
});
