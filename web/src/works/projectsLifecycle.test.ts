// Creating, naming, deleting and adopting works, and episodes, through the
// store against the real host.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { toastList } from '@/shell/toasts';
import { setExternalRoot } from '@/shell/externalRoots';
import { emptyShot } from '@/records/projectRecord';
import { uniqueWorkName } from './projectsAdoption';
import { useProjectsStore } from './projectsStore';
import { reopenPage, useWorksHost } from '@tests/support/fixtures/worksFixture';

describe('creating and naming works', () => {
  const w = useWorksHost();

  it('writes a new work as compact JSON in its line folder and remembers it', async () => {
    const store = useProjectsStore();
    const id = await store.create('漫画一', false, 'comic');
    const text = readFileSync(path.join(w.workDir('漫画一', 'comic'), 'project.json'), 'utf8');
    expect(text).toBe(JSON.stringify(JSON.parse(text)));
    expect(JSON.parse(text)).toMatchObject({ id, name: '漫画一', productType: 'comic', shots: [], assets: [] });
    expect(id).toMatch(/^[0-9a-z]{8}$/);
    expect(localStorage.getItem('palvo_last_project')).toBe(id);
    expect(store.list[0]).toMatchObject({ id, name: '漫画一', shots: 0, assets: 0, productType: 'comic' });
  });

  it.each(['a/b', 'a\\b'])('refuses the name %s at create and at rename', async (bad) => {
    const store = useProjectsStore();
    await expect(store.create(bad)).rejects.toThrow('名称不能包含 / 或 \\');
    expect(store.list).toEqual([]);
    await store.create('好名字');
    expect(await store.rename(bad)).toEqual({ ok: false, error: '名称不能包含 / 或 \\' });
    expect(store.current!.name).toBe('好名字');
  });

  it('renames a work with its folder, and refuses blank names', async () => {
    const store = useProjectsStore();
    const id = await store.create('旧名');
    expect(await store.rename('  ')).toEqual({ ok: false, error: '作品名不能为空' });
    expect(await store.rename('新名')).toEqual({ ok: true, name: '新名' });
    expect(w.readJson(path.join(w.workDir('新名'), 'project.json'))).toMatchObject({ id, name: '新名' });
    expect(w.exists(w.workDir('旧名'))).toBe(false);
    expect(store.list[0]!.name).toBe('新名');
  });

  it.each(['palvo', 'comic'] as const)('a rename right after a save of a %s work waits for it and never splits the work', async (line) => {
    let store = useProjectsStore();
    const id = await store.create('排队', false, line);
    store.current!.shots.push({ ...emptyShot(1), id: 'queued-shot' });
    const saved = store.persist();
    const renamed = store.rename('改名后');
    // A save asked while the move is under way still carries the old name.
    store.current!.note = 'after';
    const later = store.persist();
    expect(await Promise.all([saved, renamed, later])).toEqual([true, { ok: true, name: '改名后' }, true]);

    store = await reopenPage();
    await store.refresh();
    expect(w.exists(w.workDir('排队', line))).toBe(false);
    expect(store.list.map((e) => [e.id, e.name])).toEqual([[id, '改名后']]);
    const disk = w.readJson(path.join(w.workDir('改名后', line), 'project.json'));
    expect([disk.name, (disk.shots as Array<{ id: string }>).map((s) => s.id), disk.note]).toEqual(['改名后', ['queued-shot'], 'after']);
  });

  it('picks the first free name among the list, folders and external roots', async () => {
    const store = useProjectsStore();
    await store.create('同名');
    await setExternalRoot('同名-2', '/elsewhere/同名-2');
    mkdirSync(path.join(w.works, '旧夹'), { recursive: true });
    expect(await uniqueWorkName('同名')).toBe('同名-3');
    expect(await uniqueWorkName(' 旧夹 ')).toBe('旧夹-2');
    expect(await uniqueWorkName('  ')).toBe('未命名项目');
    expect(await uniqueWorkName('', true)).toBe('未命名作品');
  });

  it('draws a new id when the drawn one is already listed', async () => {
    const store = useProjectsStore();
    // Byte 10 is "a" in base 36: the first draw of each create gives "aaaaaaaa".
    const fill = (bytes: Uint8Array) => bytes.fill(10);
    const spy = vi.spyOn(globalThis.crypto, 'getRandomValues');
    spy.mockImplementationOnce(fill as never);
    expect(await store.create('一')).toBe('aaaaaaaa');
    spy.mockImplementationOnce(fill as never);
    const second = await store.create('二');
    spy.mockRestore();
    expect(second).not.toBe('aaaaaaaa');
    expect(new Set(store.list.map((e) => e.id)).size).toBe(2);
  });

  it('promotes a draft into its line folder', async () => {
    const store = useProjectsStore();
    const id = await store.create('草稿', true, 'drama');
    expect(w.exists(path.join(w.works, '.drafts', '草稿', 'project.json'))).toBe(true);
    expect(await store.promoteDraft()).toBe(true);
    const file = path.join(w.workDir('草稿', 'drama'), 'project.json');
    expect(w.readJson(file)).toMatchObject({ id, name: '草稿', productType: 'drama' });
    expect(w.readJson(file).draft).toBeUndefined();
    expect(store.list[0]!.draft).toBeUndefined();
    expect(w.exists(path.join(w.works, '.drafts', '草稿'))).toBe(false);
  });
});

describe('deleting works', () => {
  const w = useWorksHost();

  it('refuses to delete a folder that holds another work and leaves it intact', async () => {
    const store = useProjectsStore();
    const id = await store.create('同名');
    const file = path.join(w.workDir('同名'), 'project.json');
    w.writeFile(file, JSON.stringify({ id: 'other222' }));
    await expect(store.deletePhysical(id)).rejects.toThrow(
      '已阻止删除：磁盘上的「同名」属于另一个项目（id=other222），不是你要删的这一条。这通常是列表里有两条同名项目所致 —— 请改用「移出工作区」清掉这条失效条目，磁盘数据不会被动。',
    );
    expect(w.readJson(file).id).toBe('other222');
    expect(store.list.map((e) => e.id)).toEqual([id]);
    // The work is not being deleted any more: it can be saved again.
    w.writeFile(file, JSON.stringify({ id }));
    expect(await store.persist()).toBe(true);
    await vi.waitFor(() => expect(w.errorsLog()).toContain(`拒绝删除：目标夹属于另一个项目: 要删 id=${id}，但「同名」的 project.json id=other222`));
  });

  it('deletes an internal work, also when its project.json or whole folder is already gone', async () => {
    const store = useProjectsStore();
    const a = await store.create('甲');
    const b = await store.create('乙');
    const c = await store.create('丙');
    w.writeFile(path.join(w.workDir('乙'), 'project.json'), '');
    mkdirSync(path.join(w.workDir('甲'), 'assets'), { recursive: true });
    await store.deletePhysical(a);
    await store.deletePhysical(b);
    rmSync(w.workDir('丙'), { recursive: true });
    await store.deletePhysical(c);
    expect(w.exists(w.workDir('甲'))).toBe(false);
    expect(w.exists(w.workDir('乙'))).toBe(false);
    expect(store.list).toEqual([]);
    expect(store.current).toBeNull();
    expect(localStorage.getItem('palvo_last_project')).toBeNull();
    expect(localStorage.getItem(`palvo_proj_${a}`)).toBeNull();
  });

  it('deletes an external folder only when its project.json is this work, and never the works root', async () => {
    const store = useProjectsStore();
    const outside = path.join(w.fx.dir, 'outside', '外部');
    mkdirSync(outside, { recursive: true });
    const entry = await store.addLocalFolder(outside);
    expect(entry).toMatchObject({ name: '外部', external: true });
    const file = path.join(outside, 'project.json');
    expect(w.readJson(file)).toMatchObject({ id: entry.id, name: '外部', external: true });

    w.writeFile(file, '{}');
    await expect(store.deletePhysical(entry.id)).rejects.toThrow(
      '已阻止删除：外部文件夹「外部」里没有这个项目的 project.json，磁盘数据未动。',
    );
    expect(w.exists(outside)).toBe(true);

    // A root pointing at the works root itself is never deleted, whatever it holds.
    await setExternalRoot('根', w.works, 'rootwork');
    w.writeFile(path.join(w.works, 'project.json'), JSON.stringify({ id: 'rootwork' }));
    store.attach({ id: 'rootwork', name: '根', updatedAt: 1, shots: 0, assets: 0, external: true });
    await expect(store.deletePhysical('rootwork')).rejects.toThrow('已阻止删除：「根」指向作品根目录或产品线目录，磁盘数据未动。');
    expect(w.exists(w.works)).toBe(true);

    w.writeFile(file, JSON.stringify({ id: entry.id }));
    await store.deletePhysical(entry.id);
    expect(w.exists(outside)).toBe(false);
    expect(store.list.map((e) => e.id)).toEqual(['rootwork']);
  });

  it('removes a work from the workspace without touching its folder', async () => {
    const store = useProjectsStore();
    const outside = path.join(w.fx.dir, 'keep', '保留');
    mkdirSync(outside, { recursive: true });
    const entry = await store.addLocalFolder(outside);
    await store.removeFromWorkspace(entry.id);
    expect(store.list).toEqual([]);
    expect(w.exists(path.join(outside, 'project.json'))).toBe(true);
    expect(JSON.parse(readFileSync(path.join(w.works, '.workspace', 'roots.json'), 'utf8'))).toEqual([]);
  });
});

describe('episodes', () => {
  useWorksHost();

  it('adds, renames and deletes episodes, keeping numbers unique and shots in order', async () => {
    const store = useProjectsStore();
    expect(await store.addEpisode()).toBeNull();
    await store.create('分集');
    const one = (await store.addEpisode())!;
    const two = (await store.addEpisode('  '))!;
    expect([one.index, one.title, two.index, two.title]).toEqual([1, '第1集', 2, '第2集']);
    expect(store.current!.currentEpisodeId).toBe(one.id);
    const rec = store.current!;
    rec.shots.push(
      { ...emptyShot(1), id: 'loose' },
      { ...emptyShot(1), id: 'b1', episodeId: two.id, epIndex: 1 },
      { ...emptyShot(1), id: 'a1', episodeId: one.id, epIndex: 1 },
    );
    await store.persistProject(rec, { allowStructuralLoss: true });

    const table: Array<[number, string]> = [
      [2, '第 2 集已存在'],
      [0, '集号需为正整数'],
      [1.5, '集号需为正整数'],
    ];
    for (const [index, error] of table) {
      expect(await store.renameEpisode(one.id, 'x', index)).toEqual({ ok: false, error });
    }
    expect(await store.renameEpisode('nope', 'x', 3)).toEqual({ ok: false, error: '分集不存在' });
    expect(await store.renameEpisode(one.id, '', 5)).toEqual({ ok: true });
    expect(rec.episodes!.find((e) => e.id === one.id)!.title).toBe('第5集');
    // Episode 5 now sorts after episode 2; shots without an episode go with the first one.
    expect(rec.shots.map((s) => s.id)).toEqual(['b1', 'loose', 'a1']);

    expect(store.setCurrentEpisode('nope')).toBe(false);
    expect(await store.deleteEpisode(one.id)).toBe(true);
    expect(rec.shots.map((s) => [s.id, s.index])).toEqual([
      ['b1', 1],
      ['loose', 2],
    ]);
    expect(rec.currentEpisodeId).toBe(two.id);
    expect(await store.deleteEpisode(two.id)).toBe(false);
  });

  it('deleting the episode numbered 1 also removes shots without an episode', async () => {
    const store = useProjectsStore();
    await store.create('首集');
    const one = (await store.addEpisode())!;
    await store.addEpisode();
    store.current!.shots.push({ ...emptyShot(1), id: 'loose' }, { ...emptyShot(2), id: 'own', episodeId: one.id });
    await store.persist();
    expect(await store.deleteEpisode(one.id)).toBe(true);
    expect(store.current!.shots).toEqual([]);
  });
});

describe('stale works', () => {
  const w = useWorksHost();

  it('unlocks a stale work only when its project.json is gone', async () => {
    let store = useProjectsStore();
    const id = await store.create('锁定');
    const file = path.join(w.workDir('锁定'), 'project.json');
    // Reading the work once leaves a cached copy in local storage.
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    w.writeFile(file, 'damaged');
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    expect(store.isCurrentDiskStale()).toBe(true);
    expect(await store.forceUnlockStale(id)).toBe(false);
    expect(toastList[0]?.msg).toBe('磁盘存档还在，不要解锁：点「重新读取」恢复最新数据');
    rmSync(file);
    expect(await store.forceUnlockStale(id)).toBe(true);
    expect(store.isCurrentDiskStale()).toBe(false);
    expect(await store.persist()).toBe(true);
    expect(w.readJson(file).id).toBe(id);
  });

  it('takes newer structure and finished videos from the disk into the open work', async () => {
    const store = useProjectsStore();
    const id = await store.create('找回');
    store.current!.shots.push({ ...emptyShot(1), id: 's1' });
    await store.persist();
    const file = path.join(w.workDir('找回'), 'project.json');
    const disk = w.readJson(file) as { shots: Array<Record<string, unknown>> };
    disk.shots[0]!.videoKey = '第1集/视频/镜001_1.mp4';
    disk.shots[0]!.videoHist = [{ key: '第1集/视频/镜001_1.mp4' }];
    w.writeFile(file, JSON.stringify(disk));
    expect(await store.reconcileCurrentProjectVideos(id)).toBe(1);
    expect(store.current!.shots[0]).toMatchObject({ videoKey: '第1集/视频/镜001_1.mp4', status: 'done' });
    expect(toastList[0]?.msg).toBe('「找回」已从运行记录/磁盘找回 1 个已落盘视频');

    disk.shots.push({ ...emptyShot(2), id: 's2' });
    w.writeFile(file, JSON.stringify(disk));
    expect((await store.refreshProjectFromDisk(id))!.shots.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(store.current!.shots.length).toBe(2);
  });
});
