// The working-folder bar's operations against the real host: works made,
// renamed, promoted, taken off the list, found again on disk, deleted and
// pointed at moved folders, each checked on disk and by the toast the user
// reads; uploads copy files (never move or overwrite) into the work's or the
// folder's upload folder, making a draft work when none is open.
import { mkdirSync, readdirSync, readFileSync, renameSync } from 'node:fs';
import path from 'node:path';
import { flushPromises } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { answerDialog, dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { useWorkingFoldersStore } from '@/agent/assembly/workingFolders';
import { useSessionsStore } from '@/agent/sessions';
import {
  STALE_ENTRY_TEXT,
  addLocalWork,
  adoptDiskWork,
  createWork,
  deleteWork,
  findDiskWorks,
  folderExists,
  freeFileName,
  importOrphanWork,
  openWork,
  promoteDraft,
  relinkFolder,
  relinkWork,
  removeWork,
  renameWork,
  uploadFiles,
  workLineLabel,
} from './workOps';

const w = useWorksHost();
const lastToast = () => toastList[toastList.length - 1]?.msg;

/** Answers the dialog the operation is about to show. */
async function answer(value: unknown): Promise<void> {
  for (let i = 0; i < 50 && !dialogSlot.value; i++) await new Promise((r) => setTimeout(r, 10));
  expect(dialogSlot.value?.title).toBe('删除作品');
  answerDialog(value);
}

function source(name: string, text: string): string {
  const file = path.join(w.fx.dir, 'picked', name);
  w.writeFile(file, text);
  return file;
}

describe('works from the bar', () => {
  it.each([
    ['  第一集  ', 'comic', '第一集', '已创建并打开作品「第一集」'],
    ['   ', 'ecom', '未命名作品', '已创建并打开空白项目「未命名作品」'],
    ['上/下:篇?', 'palvo', '上_下_篇_', '已创建并打开作品「上_下_篇_」'],
  ] as const)('creates %j as a %s work named %j', async (typed, line, name, toast) => {
    const id = await createWork(typed, line);
    expect(lastToast()).toBe(toast);
    expect(w.readJson(path.join(w.workDir(name, line), 'project.json'))).toMatchObject({ id, name, productType: line });
    expect(useProjectsStore().current?.id).toBe(id);
  });

  it('labels works by their line', () => {
    expect([{ productType: 'comic' }, { productType: 'ecom' }, { productType: 'palvo' }, { productType: 'drama' }, { productType: 'comic', draft: true }].map(workLineLabel)).toEqual([
      '条漫',
      '电商',
      '漫剧',
      '漫剧',
      '草稿',
    ]);
  });

  it('renames the open work with its folder and refuses a blank name', async () => {
    const id = await createWork('旧名', 'palvo');
    expect(await renameWork(' 新名:二 ')).toBe('新名_二');
    expect(lastToast()).toBe('作品已重命名为「新名_二」。请勿手动移动 / 重命名作品内文件，否则关联会断。');
    expect(w.readJson(path.join(w.workDir('新名_二'), 'project.json'))).toMatchObject({ id, name: '新名_二' });
    expect(w.exists(w.workDir('旧名'))).toBe(false);
    expect(await renameWork('  ')).toBeNull();
    expect(lastToast()).toBe('重命名失败：作品名不能为空');
  });

  it('takes a work off the list, finds it on disk again, and imports a folder without a record', async () => {
    const store = useProjectsStore();
    const id = (await createWork('留档', 'palvo'))!;
    expect(await removeWork(id)).toBe(true);
    expect(lastToast()).toBe('已移出工作区（磁盘数据保留，可用「添加历史项目」加回）');
    expect(store.list.map((e) => e.id)).not.toContain(id);
    expect(store.current).toBeNull();
    expect(w.exists(path.join(w.workDir('留档'), 'project.json'))).toBe(true);

    w.writeFile(path.join(w.fx.dir, 'archive', '旧稿', 'outputs', '第一集.md'), '# 第一集');
    const found = await findDiskWorks();
    expect(found.disk.map((e) => e.name)).toEqual(['留档']);
    expect(found.orphans).toEqual([{ name: '旧稿', fileCount: 1 }]);

    expect(await adoptDiskWork(found.disk[0]!)).toBe(true);
    expect(lastToast()).toBe('已添加并切换到【留档】');
    expect(store.current?.id).toBe(id);

    expect(await importOrphanWork('旧稿')).toBe(true);
    expect(lastToast()).toBe('已导入并切换到【旧稿】');
    expect(store.current?.name).toBe('旧稿');
    expect(w.exists(path.join(w.workDir('旧稿'), 'outputs', '第一集.md'))).toBe(true);

    const again = await findDiskWorks();
    expect(again).toEqual({ disk: [], orphans: [] });
    expect(lastToast()).toBe('没有发现可添加的磁盘作品');
  });

  it('deletes a work and its conversations after the user confirms; cancelling keeps everything', async () => {
    const sessions = useSessionsStore();
    await sessions.ready;
    const id = (await createWork('要删的', 'palvo'))!;
    await sessions.upsert('s-del', 'chat', '聊过的', { line: 'workspace', chatMessages: [{ id: 'm1', role: 'user', content: '你好' }] }, id, null);
    await sessions.upsert('s-keep', 'chat', '别的', { line: 'workspace', chatMessages: [{ id: 'm1', role: 'user', content: '你好' }] }, 'other', null);

    const cancelled = deleteWork(id);
    await answer(false);
    expect(await cancelled).toBeNull();
    expect(w.exists(w.workDir('要删的'))).toBe(true);

    const deleting = deleteWork(id);
    await answer(true);
    expect(await deleting).toEqual(['s-del']);
    expect(lastToast()).toBe('已永久删除（磁盘文件夹已删除）');
    expect(w.exists(w.workDir('要删的'))).toBe(false);
    expect(sessions.list.map((e) => e.id)).toEqual(['s-keep']);
    expect(useProjectsStore().list.map((e) => e.id)).not.toContain(id);
  });

  it('refuses to delete a stale entry whose folder holds another work, without asking', async () => {
    const store = useProjectsStore();
    const real = await createWork('同名', 'palvo');
    store.list.push({ id: 'stale001', name: '同名', updatedAt: 1, shots: 0, assets: 0 });
    expect(await deleteWork('stale001')).toBeNull();
    expect(dialogSlot.value).toBeNull();
    expect(lastToast()).toBe(STALE_ENTRY_TEXT('同名'));
    expect(w.readJson(path.join(w.workDir('同名'), 'project.json')).id).toBe(real);
  });

  it('adds an outside folder as a work and points it at its new place after a move', async () => {
    const store = useProjectsStore();
    const outside = path.join(w.fx.dir, 'outside', '外部片');
    w.writeFile(path.join(outside, 'notes.md'), '笔记');
    expect(await addLocalWork(outside)).toBe(true);
    expect(lastToast()).toBe('已添加本地项目【外部片】');
    const id = store.current!.id;
    expect(w.readJson(path.join(outside, 'project.json')).id).toBe(id);

    const moved = path.join(w.fx.dir, 'moved-here');
    renameSync(outside, moved);
    store.closeCurrent();
    // Without the page's cached copy the work cannot be shown from anywhere.
    localStorage.removeItem(`palvo_proj_${id}`);
    expect(await openWork(id)).toBe(false);
    expect(lastToast()).toBe('项目「外部片」的文件夹已移动或删除，请重新指向');
    expect(store.list.find((e) => e.id === id)?.moved).toBe(true);
    expect(await openWork('nosuch00')).toBe(false);
    expect(lastToast()).toBe('打开作品失败');

    expect(await relinkWork(id, path.join(w.fx.dir, 'picked'))).toBe(false);
    expect(lastToast()).toBe('重新指向失败：该文件夹内没有有效的 project.json，请选择正确的项目文件夹');
    expect(await relinkWork(id, moved)).toBe(true);
    expect(lastToast()).toBe('已重新指向【外部片】');
    expect(store.current?.id).toBe(id);
    expect(store.list.find((e) => e.id === id)?.moved).toBeFalsy();
  });

  it('points a moved working folder of the agent line at its new place', async () => {
    const folders = useWorkingFoldersStore();
    const old = path.join(w.fx.dir, 'folders', '资料');
    mkdirSync(old, { recursive: true });
    folders.setAgentCwd(old, '资料');
    expect(await folderExists(old)).toBe(true);
    const now = path.join(w.fx.dir, 'folders', '资料-新');
    renameSync(old, now);
    expect(await folderExists(old)).toBe(false);
    relinkFolder(old, now);
    expect(lastToast()).toBe('已重新指向文件夹');
    expect(folders.agentCwd).toBe(now);
    expect(folders.agentProjects.map((p) => [p.path, p.name])).toEqual([[now, '资料']]);
  });
});

describe('uploads', () => {
  it.each([
    ['分镜.png', [], '分镜.png'],
    ['分镜.png', ['分镜.png', '分镜-2.png'], '分镜-3.png'],
    ['README', ['README'], 'README-2'],
    ['.env', ['.env'], '.env-2'],
  ])('%s among %j is stored as %s', (name, taken, free) => expect(freeFileName(name, new Set(taken))).toBe(free));

  it('makes a draft for files uploaded with no work open, keeps the sources, and moves them with the promoted draft', async () => {
    const store = useProjectsStore();
    const a = source('角色.png', 'png-bytes');
    const b = source('设定.md', '# 设定');
    const copies = await uploadFiles([a, b], { line: 'workspace', productType: 'comic' });
    const draft = store.current!;
    expect(draft.draft).toBe(true);
    expect(draft.productType).toBe('comic');
    expect(lastToast()).toBe(`已自动创建草稿工作区【${draft.name}】（可在下方「转为正式项目」），文件已存入`);
    const folder = path.join(w.works, '.drafts', draft.name, 'outputs', '上传素材');
    expect(copies).toEqual([path.join(folder, '角色.png'), path.join(folder, '设定.md')]);
    expect(readFileSync(copies[1]!, 'utf8')).toBe('# 设定');
    expect(readFileSync(a, 'utf8')).toBe('png-bytes');

    // A second upload of the same file neither overwrites nor makes another draft.
    w.writeFile(a, 'newer');
    expect(await uploadFiles([a], { line: 'workspace', productType: 'comic' })).toEqual([path.join(folder, '角色-2.png')]);
    expect(lastToast()).toBe('已上传 1 个文件到 outputs/上传素材');
    expect(readFileSync(path.join(folder, '角色.png'), 'utf8')).toBe('png-bytes');
    expect(store.list.filter((e) => e.draft)).toHaveLength(1);

    expect(await promoteDraft()).toBe(true);
    expect(lastToast()).toBe(`已转为正式项目【${draft.name}】`);
    expect(readdirSync(path.join(w.workDir(draft.name, 'comic'), 'outputs', '上传素材')).sort()).toEqual(['角色-2.png', '角色.png', '设定.md']);
    expect(w.exists(path.join(w.works, '.drafts', draft.name))).toBe(false);
    expect(await promoteDraft()).toBe(false);
  });

  it("copies into the working folder's upload folder on the agent line, and asks for a folder first", async () => {
    const folders = useWorkingFoldersStore();
    const a = source('表格.csv', 'a,b');
    expect(await uploadFiles([a], { line: 'agent', productType: 'palvo' })).toEqual([]);
    expect(lastToast()).toBe('还没有打开工作目录，请先选择工作文件夹再上传');

    const cwd = path.join(w.fx.dir, 'cwd');
    mkdirSync(cwd);
    folders.setAgentCwd(cwd);
    const missing = path.join(w.fx.dir, 'picked', '不存在.txt');
    const copies = await uploadFiles([a, missing], { line: 'agent', productType: 'palvo' });
    await flushPromises();
    expect(copies).toEqual([path.join(cwd, '上传素材', '表格.csv')]);
    expect(readFileSync(copies[0]!, 'utf8')).toBe('a,b');
    expect(lastToast()).toMatch(/^已上传 1 个文件到 上传素材；有 1 个文件上传失败（不存在\.txt：.+）$/);
    expect(useProjectsStore().list).toEqual([]);
  });
});
