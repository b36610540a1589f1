// Saving works through the store against the real host: what reaches the
// disk, what is refused, and what the user is told.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { currentTransport, setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { setPlanOf } from '@/records/workPlan';
import { toastList } from '@/shell/toasts';
import { dayFileName } from '@/media/runlog';
import { emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from './projectsStore';
import { reopenPage, useWorksHost } from '@tests/support/fixtures/worksFixture';

const STRUCTURE_TEXT =
  '项目磁盘上有比当前内存更新的分集/分镜/资产，当前对象是旧版本，已拒绝保存以防止覆盖新内容（如 7/8/9 集）。请重新打开项目确认最新数据后再重试。';
const STALE_TEXT = '当前显示的是旧备份，已禁止保存，防止覆盖磁盘上的最新数据。请先关掉重进，恢复正常后再修改。';

describe('saving a work', () => {
  const w = useWorksHost();
  afterEach(() => {
    vi.useRealTimers();
  });

  async function created(name = '作品') {
    const store = useProjectsStore();
    const id = await store.create(name);
    const file = path.join(w.workDir(name), 'project.json');
    return { store, id, file, bak: `${file}.bak` };
  }

  it('refuses a save that would drop a shot added on disk, keeps the file, and saves with allowStructuralLoss', async () => {
    const { store, id, file, bak } = await created();
    const disk = w.readJson(file);
    disk.shots = [{ ...emptyShot(1), id: 'disk-shot' }];
    w.writeFile(file, JSON.stringify(disk));
    const before = readFileSync(file);

    expect(await store.persist()).toBe(false);
    expect(readFileSync(file).equals(before)).toBe(true);
    expect(store.getLastPersistError(id)).toBe(STRUCTURE_TEXT);
    expect(toastList.map((t) => [t.msg, t.type])).toEqual([[STRUCTURE_TEXT, 'err']]);
    // The refused save still refreshed the backup from the sound file on disk.
    expect(readFileSync(bak).equals(before)).toBe(true);
    expect(w.errorsLog()).toContain(`项目落盘: ${STRUCTURE_TEXT}`);

    expect(await store.persistProject(store.current, { allowStructuralLoss: true })).toBe(true);
    expect(w.readJson(file).shots).toEqual([]);
    expect(store.getLastPersistError(id)).toBeNull();
  });

  it('writes back-to-back saves in order and one backup per 30 s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    const { store, file, bak } = await created();
    const recorder = new MemoryHost(currentTransport());
    setTransport(recorder);
    const saves = ['a', 'b', 'c'].map((note) => {
      store.current!.note = note;
      return store.persist();
    });
    expect(await Promise.all(saves)).toEqual([true, true, true]);
    const writes = () =>
      recorder.calls
        .filter((c) => c.command === 'fs_write_text_atomic')
        .map((c) => [c.args.rel, (JSON.parse(String(c.args.content)) as { note?: string }).note ?? null]);
    expect(writes()).toEqual([
      ['project.json.bak', null],
      ['project.json', 'a'],
      ['project.json', 'b'],
      ['project.json', 'c'],
    ]);
    vi.setSystemTime(new Date('2026-01-01T00:00:30Z'));
    store.current!.note = 'd';
    await store.persist();
    expect(writes().slice(4)).toEqual([
      ['project.json.bak', 'c'],
      ['project.json', 'd'],
    ]);
    expect(w.readJson(bak).note).toBe('c');
    expect(readFileSync(file, 'utf8')).toBe(JSON.stringify(store.current));
  });

  it('keeps the last good backup when the file on disk was damaged outside the page', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    const { store, file, bak } = await created();
    await store.persist();
    const good = readFileSync(bak, 'utf8');
    w.writeFile(file, '{"id": 这不是 JSON');
    vi.setSystemTime(new Date('2026-01-01T00:01:00Z'));
    store.current!.note = 'after damage';
    // A file that does not parse does not block the save; it is replaced.
    expect(await store.persist()).toBe(true);
    expect(w.readJson(file).note).toBe('after damage');
    expect(readFileSync(bak, 'utf8')).toBe(good);
  });

  it('refuses to save into a folder whose project.json is another work, also when structure may be lost', async () => {
    const { store, file } = await created('同名');
    const foreign = JSON.stringify({ id: 'zzzzzzzz', name: '同名', shots: [{ id: 's1' }], assets: [] });
    w.writeFile(file, foreign);
    const text = '已阻止保存：磁盘上的「同名」属于另一个项目（id=zzzzzzzz），未写入。';
    expect(await store.persistProject(store.current, { allowStructuralLoss: true })).toBe(false);
    expect(readFileSync(file, 'utf8')).toBe(foreign);
    expect(w.exists(`${file}.bak`)).toBe(false);
    expect(toastList[0]?.msg).toBe(text);
    expect(w.errorsLog()).toContain(`项目落盘: ${text}`);
  });

  it('puts updatedAt and the list entry back when the write fails', async () => {
    const { store, id, file } = await created();
    const entryBefore = { ...store.list[0]! };
    const updatedBefore = store.current!.updatedAt;
    // A folder where project.json must go: the write fails.
    rmSync(file);
    mkdirSync(file);
    store.current!.shots.push(emptyShot(1));
    expect(await store.persist()).toBe(false);
    expect(store.current!.updatedAt).toBe(updatedBefore);
    expect(store.list.find((e) => e.id === id)).toEqual(entryBefore);
    expect(JSON.parse(localStorage.getItem('palvo_projects')!)[0]).toEqual(entryBefore);
    expect(store.getLastPersistError(id)).toMatch(/os error 21/);
  });

  it('raises updatedAt on every save even when the clock goes back', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-05-01T12:00:00Z'));
    const { store, file } = await created();
    const first = store.current!.updatedAt;
    vi.setSystemTime(new Date('2026-05-01T11:00:00Z'));
    await store.persist();
    await store.persist();
    expect(store.current!.updatedAt).toBe(first + 2);
    expect(w.readJson(file).updatedAt).toBe(first + 2);
    expect(store.list[0]!.updatedAt).toBe(first + 2);
  });
});

describe('opening a work', () => {
  const w = useWorksHost();

  it('falls back to the backup when project.json holds another id, and then refuses every save with one toast', async () => {
    let store = useProjectsStore();
    const id = await store.create('作品');
    const file = path.join(w.workDir('作品'), 'project.json');
    store.current!.shots.push(emptyShot(1));
    await store.persist();
    const foreign = JSON.stringify({ id: 'other000', name: '作品', shots: [], assets: [] });
    w.writeFile(file, foreign);

    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    expect(store.isCurrentDiskStale(id)).toBe(true);
    expect(store.current!.id).toBe(id);
    await vi.waitFor(() => {
      expect(w.errorsLog()).toContain(`打开项目 id 不匹配: 期望 id=${id}，作品夹「作品」的 project.json id=other000`);
      expect(w.errorsLog()).toContain('项目存档读取: 「作品」主存档读取失败，已临时回退到 project.json.bak 备份');
    });

    expect(await store.persist()).toBe(false);
    expect(toastList.map((t) => t.msg)).toEqual([STALE_TEXT]);
    toastList.splice(0);
    expect(await store.persist()).toBe(false);
    expect(toastList).toEqual([]);
    expect(store.getLastPersistError(id)).toBe(STALE_TEXT);
    expect(readFileSync(file, 'utf8')).toBe(foreign);
  });

  it('settles work left running, drops promptProfile, takes the folder name and moves numbered shots onto episodes', async () => {
    let store = useProjectsStore();
    const id = await store.create('旧作');
    const file = path.join(w.workDir('旧作'), 'project.json');
    const shot = (sid: string, episodeId: string, extra = {}) => ({ ...emptyShot(1), id: sid, episodeId, ...extra });
    w.writeFile(
      file,
      JSON.stringify({
        id,
        name: '别的名字',
        updatedAt: 5,
        assets: [{ id: 'a1', status: 'pending', promptProfile: { x: 1 } }],
        shots: [shot('s1', '3', { gridStatus: 'pending', status: 'pending' }), shot('s2', '3'), shot('s0', '')],
        extra: { kept: true },
      }),
    );
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    const rec = store.current!;
    expect(rec.name).toBe('旧作');
    expect(rec.extra).toEqual({ kept: true });
    expect(rec.assets[0]).toEqual({ id: 'a1', status: 'idle' });
    expect(rec.episodes!.map((e) => [e.index, e.title])).toEqual([
      [1, '第1集'],
      [3, '第3集'],
    ]);
    const ep3 = rec.episodes![1]!.id;
    expect(rec.shots.map((s) => [s.id, s.episodeId ?? '', s.index, s.epIndex, s.gridStatus, s.status])).toEqual([
      ['s0', '', 1, 1, 'idle', 'idle'],
      ['s1', ep3, 2, 1, 'idle', 'idle'],
      ['s2', ep3, 3, 2, 'idle', 'idle'],
    ]);
    // The migration was saved.
    expect((w.readJson(file).episodes as unknown[]).length).toBe(2);
  });

  it('never moves a narration work onto episodes', async () => {
    const store = useProjectsStore();
    const id = await store.create('解说');
    setPlanOf(store.current!, { sourceKind: 'narration' });
    store.current!.shots.push({ ...emptyShot(1), episodeId: '2' });
    await store.persist();
    const again = await reopenPage();
    expect(await again.open(id)).toBe(true);
    expect(again.current!.episodes).toBeUndefined();
    expect(again.current!.shots[0]!.episodeId).toBe('2');
  });

  it('stores the plan under spec, and reads a plan saved under "plan" as the spec and saves it back there', async () => {
    let store = useProjectsStore();
    const id = await store.create('旧键');
    setPlanOf(store.current!, { sourceKind: 'script', aspectRatio: '16:9' });
    await store.persist();
    const file = path.join(w.workDir('旧键'), 'project.json');
    const disk = w.readJson(file);
    expect([disk.spec, 'plan' in disk]).toEqual([{ sourceKind: 'script', aspectRatio: '16:9' }, false]);

    delete disk.spec;
    disk.plan = { sourceKind: 'narration', aspectRatio: '9:16' };
    w.writeFile(file, JSON.stringify(disk));
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    expect(store.current!.spec).toEqual({ sourceKind: 'narration', aspectRatio: '9:16' });
    store.current!.note = 'saved again';
    expect(await store.persist()).toBe(true);
    const back = w.readJson(file);
    expect([back.spec, 'plan' in back, back.note]).toEqual([{ sourceKind: 'narration', aspectRatio: '9:16' }, false, 'saved again']);
  });

  it('refuses to open an internal work whose folder holds another work', async () => {
    const store = useProjectsStore();
    const id = await store.create('冲突');
    const file = path.join(w.workDir('冲突'), 'project.json');
    w.writeFile(file, JSON.stringify({ id: 'other111', name: '冲突' }));
    const again = await reopenPage();
    // The cached copy stands in, stale; without it the open is refused.
    localStorage.removeItem(`palvo_proj_${id}`);
    expect(await again.open(id)).toBe(false);
    expect(toastList.at(-1)?.msg).toBe(
      '项目「冲突」与磁盘上的同名作品数据冲突，已避免覆盖；请重命名作品或用「添加历史项目」找回。',
    );
    expect(w.readJson(file).id).toBe('other111');
  });

  it('re-attaches finished videos from the run log and from the disk when a work opens', async () => {
    let store = useProjectsStore();
    const id = await store.create('视频');
    const dir = w.workDir('视频');
    for (const f of ['镜001_1.mp4', '镜001_3.MP4', '镜002_1.mp4']) w.writeFile(path.join(dir, 'assets/第1集/视频', f), 'v');
    const shot = (sid: string, n: number, extra = {}) => ({ ...emptyShot(n), id: sid, epIndex: n, ...extra });
    w.writeFile(
      path.join(dir, 'project.json'),
      JSON.stringify({
        id,
        name: '视频',
        assets: [],
        shots: [
          shot('s1', 1, { videoHist: [{ key: '第1集/视频/镜001_1.mp4' }, { key: '第1集\\视频\\镜001_3.MP4' }] }),
          shot('s2', 2),
          shot('s3', 3, { videoUrl: 'https://shown.example/v.mp4' }),
        ],
      }),
    );
    // The run log's day file, newest line last.
    const ts = Date.now();
    const runs = [
      { kind: 'video', status: 'error', projectId: id, shotId: 's1', outputKey: '第1集/视频/镜001_1.mp4' },
      { kind: 'video', status: 'ok', projectId: id, shotId: 's2', outputKey: '第1集/视频/不存在.mp4' },
      { kind: 'video', status: 'ok', projectId: id, shotId: 's3', outputKey: '第1集/视频/镜002_1.mp4' },
      { kind: 'video', status: 'ok', projectId: id, shotId: 's2', outputKey: 'ASSETS/第1集/视频/镜002_1.mp4' },
    ].map((r, i) => JSON.stringify({ v: 1, id: `run${i}`, ts: ts + i, ...r }));
    w.writeFile(path.join(w.works, '.logs', 'runs', dayFileName(ts)), runs.join('\n') + '\n');
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    const shots = store.current!.shots;
    expect(shots.map((s) => [s.id, s.videoKey, s.status])).toEqual([
      ['s1', '第1集/视频/镜001_3.MP4', 'done'],
      ['s2', '第1集/视频/镜002_1.mp4', 'done'],
      ['s3', '', 'idle'],
    ]);
    expect(shots[1]!.videoHist).toEqual([{ key: '第1集/视频/镜002_1.mp4' }]);
    // What was attached is saved at once.
    expect((w.readJson(path.join(dir, 'project.json')).shots as Array<{ videoKey: string }>).map((s) => s.videoKey)).toEqual([
      '第1集/视频/镜001_3.MP4',
      '第1集/视频/镜002_1.mp4',
      '',
    ]);
  });

  it('adds works found on disk to the list when the list is read', async () => {
    const store = useProjectsStore();
    const id = await store.create('已列');
    w.writeFile(path.join(w.workDir('捡回', 'comic'), 'project.json'), JSON.stringify({ id: 'found001', shots: [{}, {}], assets: [] }));
    const again = await reopenPage();
    await again.refresh();
    expect(again.list.map((e) => [e.id, e.name, e.shots, e.productType])).toEqual(
      expect.arrayContaining([
        ['found001', '捡回', 2, 'comic'],
        [id, '已列', 0, 'palvo'],
      ]),
    );
    expect(JSON.parse(localStorage.getItem('palvo_projects')!).some((e: { id: string }) => e.id === 'found001')).toBe(true);
  });

  it('reads a project.json stored as UTF-16 and keeps that encoding when saving', async () => {
    let store = useProjectsStore();
    const id = await store.create('宽字');
    const file = path.join(w.workDir('宽字'), 'project.json');
    const utf16 = (text: string) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
    writeFileSync(file, utf16(JSON.stringify({ id, name: '宽字', shots: [], assets: [], note: '宽' })));
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    expect(store.current!.note).toBe('宽');
    store.current!.note = '仍是宽字';
    expect(await store.persist()).toBe(true);
    const bytes = readFileSync(file);
    expect([bytes[0], bytes[1]]).toEqual([0xff, 0xfe]);
    expect(JSON.parse(bytes.subarray(2).toString('utf16le')).note).toBe('仍是宽字');
  });
});
