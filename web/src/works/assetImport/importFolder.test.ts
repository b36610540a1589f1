// Planning and running imports over real folders and a real work through the
// test host: scanning (sizes, links, cycles), the folder and table plans, and
// the runner's rollback when reading, writing or saving fails.
import { existsSync, mkdirSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConfigStore } from '@/shell/configStore';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { assetMediaKey } from '../media/mediaKeys';
import { blobDel, blobSet, readFileBytes } from '../media/mediaStorage';
import { useProjectsStore } from '../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { parseAssetTable } from './assetTable';
import { hostLister, scanImageFolder } from './imageFolder';
import { planFolderImport, planTableImport } from './importPlan';
import { type ImportContext, runAssetImport } from './importRun';
import { reasonText } from './importTypes';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

describe('asset import over real folders', () => {
  const w = useWorksHost();
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));

  /** A folder named `name` in the test folder holding the given files (null: an empty file). */
  const folder = (name: string, files: Record<string, Uint8Array | null>): string => {
    const root = path.join(w.fx.dir, name);
    for (const [rel, bytes] of Object.entries(files)) {
      mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      writeFileSync(path.join(root, rel), bytes ?? new Uint8Array());
    }
    mkdirSync(root, { recursive: true });
    return root;
  };
  const plan = async (root: string, cards: Asset[] = []) => {
    const scan = await scanImageFolder(root, hostLister(root));
    return { scan, items: planFolderImport(scan.images, cards, path.basename(root)) };
  };
  const view = (items: { name: string; kind: string; reason: string }[]) => items.map((i) => [i.name, i.kind, reasonText(i.reason)]);

  it('makes one card of numbered images, the highest current, and refuses what it cannot place', async () => {
    const root = folder('素材', {
      '人物/A_1.png': PNG,
      '人物/A_2.png': PNG,
      '人物/B.png': PNG,
      '场景/B.png': PNG,
      '杂项/C.png': PNG,
      '杂项/角色_D.webp': PNG,
      '人物/空.png': null,
      '人物/说明.txt': PNG,
    });
    const { scan, items } = await plan(root);
    expect(scan.rejected).toEqual([{ path: '人物/空.png', size: 0, reason: 'invalid_file_size' }]);
    expect(reasonText(scan.rejected[0]!.reason)).toBe('空文件或超过 50 MiB');
    expect(view(items)).toEqual([
      ['A', 'create_with_image', ''],
      ['B', 'conflict', '同名图片不唯一'],
      ['B', 'conflict', '同名图片不唯一'],
      ['C', 'invalid', '目录类型未识别'],
      ['D', 'create_with_image', ''],
    ]);
    expect(items[0]).toMatchObject({ sourcePath: '人物/A_2.png', history: ['人物/A_1.png'], type: 'character' });
    expect(items[4]).toMatchObject({ sourcePath: '杂项/角色_D.webp', type: 'character' });
    // The chosen folder's own name gives the type when the path names none.
    const props = folder('道具包', { 'x/剑.png': PNG });
    expect((await plan(props)).items[0]).toMatchObject({ name: '剑', kind: 'create_with_image', type: 'prop' });
  });

  it('never follows links: a link out of the folder and a link cycle are listed as skipped', async () => {
    const outside = folder('外面', { '秘密.png': PNG });
    const root = folder('人物', { 'A.png': PNG });
    symlinkSync(path.join(outside, '秘密.png'), path.join(root, '秘密.png'));
    symlinkSync(root, path.join(root, '回环'));
    const { scan, items } = await plan(root);
    expect(scan.images.map((i) => i.path)).toEqual(['A.png']);
    expect(scan.rejected.map((r) => [r.path, reasonText(r.reason)])).toEqual([
      ['回环', '链接已跳过'],
      ['秘密.png', '链接已跳过'],
    ]);
    expect(view(items)).toEqual([['A', 'create_with_image', '']]);
  });

  it('matches table rows to images and their variants, and classifies against existing cards', async () => {
    const root = folder('人物', { 'A.png': PNG, 'A（常服1）.png': PNG, 'B.png': PNG, '路人.png': PNG });
    const scan = await scanImageFolder(root, hostLister(root));
    const parsed = await parseAssetTable('名字,描述,音色\nA,Y,\nB,,新声\nC,Z,');
    const cards = [
      { ...emptyAsset('character', 'A', '', 'X'), id: 'a' },
      { ...emptyAsset('character', 'B'), id: 'b', imageKey: '资产/角色/B_1.png' },
    ];
    const items = planTableImport(parsed.ok ? parsed.rows : [], scan.images, cards);
    expect(view(items)).toEqual([
      ['A', 'attach_existing', ''],
      ['A（常服1）', 'create_with_image', ''],
      ['B', 'attach_existing', '增补图片到历史'],
      ['C', 'create_without_image', ''],
      ['路人', 'unmatched_image', '未使用图片'],
    ]);
    expect(items[0]).toMatchObject({ overwritePrompt: true, existingIds: ['a'] });
    expect(items[2]).toMatchObject({ fillVoice: true, voiceProfile: '新声' });
    // Without images, the different description is an overwrite.
    const textOnly = planTableImport(parsed.ok ? parsed.rows.slice(0, 1) : [], [], cards);
    expect(view(textOnly)).toEqual([['A', 'overwrite_existing', '已有文案，需点覆盖']]);
  });

  describe('running a plan', () => {
    const setup = async (files: Record<string, Uint8Array | null>) => {
      const store = useProjectsStore();
      await store.create('导入作', false, 'palvo');
      const work = store.current!;
      const root = folder('素材', files);
      const ctx = (over: Partial<ImportContext> = {}): ImportContext => ({
        work,
        folder: root,
        overwrite: false,
        targetId: work.id,
        workIds: () => store.list.map((e) => e.id),
        currentWork: () => store.current,
        stopRequested: () => false,
        readImage: (p) => readFileBytes(root, p),
        mediaKey: assetMediaKey,
        blobSet,
        blobDel,
        persist: (rec) => store.persistProject(rec, { notify: false }),
        ...over,
      });
      const media = (key: string) => path.join(w.workDir('导入作'), 'assets', key);
      const stored = () => {
        const dir = media('资产/角色');
        return existsSync(dir) ? readdirSync(dir).sort() : [];
      };
      return { store, work, root, ctx, media, stored };
    };

    it('stores history then main image, and saves the card', async () => {
      const { work, root, ctx, stored } = await setup({ '人物/A_1.png': PNG, '人物/A_2.png': PNG });
      const { items } = await plan(root);
      const results = await runAssetImport(items, ctx());
      expect(results).toMatchObject([{ name: 'A', status: 'success' }]);
      const card = work.assets.find((a) => a.name === 'A')!;
      expect(card).toMatchObject({ imageKey: '资产/角色/A_2.png', imageKeys: ['资产/角色/A_1.png', '资产/角色/A_2.png'], status: 'done' });
      expect(stored()).toEqual(['A_1.png', 'A_2.png']);
      expect(w.readJson(path.join(w.workDir('导入作'), 'project.json')).assets).toHaveLength(1);
    });

    it('takes back an item whose read or write fails and goes on with the next', async () => {
      const { work, root, ctx, stored } = await setup({ '人物/A_1.png': PNG, '人物/A_2.png': PNG, '人物/B_1.png': PNG, '人物/B_2.png': PNG, '人物/C.png': PNG });
      const { items } = await plan(root);
      rmSync(path.join(root, '人物/A_2.png')); // gone after planning
      let writes = 0;
      const results = await runAssetImport(
        items,
        ctx({
          blobSet: async (id, key, bytes) => {
            if (key.includes('/B_') && ++writes === 2) throw new Error('磁盘已满');
            await blobSet(id, key, bytes);
          },
        }),
      );
      expect(results.map((r) => [r.name, r.status, reasonText(r.reason)])).toEqual([
        ['A', 'failed', '读取图片失败'],
        ['B', 'failed', '写入图片失败'],
        ['C', 'success', ''],
      ]);
      expect(stored()).toEqual(['C_1.png']);
      expect(work.assets.map((a) => a.name)).toEqual(['C']);
    });

    it('restores the card and stops when the save is refused', async () => {
      const { work, root, ctx, stored } = await setup({ '人物/A.png': PNG, '人物/B.png': PNG });
      const card = { ...emptyAsset('character', 'A', '旧定位', ''), id: 'a' };
      work.assets.push(card);
      const { items } = await plan(root, work.assets);
      const updatedAt = work.updatedAt;
      // Another work's record in the folder makes every save refused.
      const file = path.join(w.workDir('导入作'), 'project.json');
      w.writeFile(file, JSON.stringify({ ...w.readJson(file), id: 'someoneelse' }));
      const results = await runAssetImport(items, ctx());
      expect(results.map((r) => [r.name, r.status, reasonText(r.reason)])).toEqual([
        ['A', 'failed', '项目保存失败'],
        ['B', 'unrun', '未执行'],
      ]);
      expect(work.assets).toEqual([card]);
      expect(work.assets[0]).not.toHaveProperty('imageKeys');
      expect(work.updatedAt).toBe(updatedAt);
      expect(stored()).toEqual([]);
    });

    it('turns the rest unrun when the user switches to another work', async () => {
      const { store, root, ctx } = await setup({ '人物/A.png': PNG, '人物/B.png': PNG });
      const { items } = await plan(root);
      const run = ctx();
      const first = await runAssetImport(items.slice(0, 1), run);
      await store.create('另一作', false, 'palvo');
      const rest = await runAssetImport(items.slice(1), run);
      expect([...first, ...rest].map((r) => [r.name, r.status])).toEqual([
        ['A', 'success'],
        ['B', 'unrun'],
      ]);
    });

    it('replaces texts only in the overwrite run', async () => {
      const { work, ctx } = await setup({});
      work.assets.push({ ...emptyAsset('character', 'A', '', 'X'), id: 'a' });
      const parsed = await parseAssetTable('名字,描述\nA,Y');
      const items = planTableImport(parsed.ok ? parsed.rows : [], [], work.assets);
      expect(await runAssetImport(items, ctx())).toMatchObject([{ status: 'skipped', reason: '将覆盖文案' }]);
      expect(work.assets[0]!.imagePrompt).toBe('X');
      expect(await runAssetImport(items, ctx({ overwrite: true }))).toMatchObject([{ status: 'success', assetId: 'a' }]);
      expect(work.assets[0]!.imagePrompt).toBe('Y');
    });
  });
});
