// Asset and voice-row writes against the real store on the real host.
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { emptyAsset } from '@/records/projectRecord';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { blobSet } from '../media/mediaStorage';
import { asksForNewAssets, createAssetWriteTools, nameIdentity } from './assetWrites';
import { createDeletionTools } from './deletions';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';

const w = useWorksHost();
const hero = { type: 'character', name: '林舟', role: '主角', imagePrompt: '青年，短发' };

describe('write_assets', () => {
  it('writes a derived asset listed before its parent and binds it to the parent', async () => {
    const { store, file } = await openWork(w, { episodes: [1] });
    const run = runner(createAssetWriteTools(storeProjectToolContext(store)));
    const r = await run('write_assets', {
      assets: [
        { type: 'character', name: '林舟｜受伤', role: '受伤后', imagePrompt: '绷带', baseAssetName: '林 舟', variantLabel: '受伤', variantKind: 'injury', variantScope: 'palvo' },
        hero,
      ],
    });
    expect(r.text).toBe('已写入资产：新增 2 / 更新 0（项目「作品」，共 2 个资产）。');
    const assets = (w.readJson(file) as { assets: Record<string, unknown>[] }).assets;
    expect(assets[1]).toMatchObject({ name: '林舟｜受伤', parentAssetId: assets[0]!.id, baseAssetName: '林舟' });
    expect((await run('audit_assets', {})).text).toBe('资产审计通过：2 个资产字段完整，项目数据未修改。');
  });

  it.each([
    ['an empty list', [], '资产写入被阻止：项目数据未修改。\nassets: 不能为空'],
    ['a missing role on an existing asset', [{ ...hero, role: '' }], '资产写入被阻止：项目数据未修改。\nassets[0].role: 不能为空（本工具为整份提交，更新已有资产也须带 role）'],
    ['a bad type and empty alias', [{ ...hero, type: 'voice', aliases: [''] }], '资产写入被阻止：项目数据未修改。\nassets[0].type: 必须是 character / scene / prop\nassets[0].aliases: 必须是非空文本数组'],
    [
      'a variant kind of another type',
      [{ ...hero, name: '林舟｜雨夜', baseAssetName: '林舟', variantLabel: '雨夜', variantKind: 'weather', variantScope: 'palvo' }],
      '资产写入被阻止：项目数据未修改。\nassets[0].variantKind: 取值不适用于 character（允许：costume/injury/age/identity/emotion/transformation/other）',
    ],
    [
      'a parent that does not exist',
      [{ ...hero, name: '阿婆｜老年', baseAssetName: '阿婆', variantLabel: '老年', variantKind: 'age', variantScope: 'shared' }],
      '资产写入被阻止：项目数据未修改。\nassets[0]「阿婆｜老年」: 衍生资产父引用失败 — 找不到名为「阿婆」的character',
    ],
    [
      'an alias that is another asset name',
      [{ type: 'scene', name: '码头', role: '场景', imagePrompt: '夜', aliases: ['林·舟'] }],
      '资产写入被阻止：项目数据未修改。\nassets[1]: 名称或别名与 assets[0]「林舟」重复（归一化后均为「林舟」，已去空格）：请改名或删去重复的别名',
    ],
  ])('refuses %s as a whole', async (_case, assets, message) => {
    const { store, record, disk } = await openWork(w, { episodes: [1] });
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '主角', '旧'), { id: 'a1' }));
    await store.persistProject(record, { allowStructuralLoss: true });
    const before = plain(record);
    const bytes = disk();
    await expect(runner(createAssetWriteTools(storeProjectToolContext(store)))('write_assets', { assets })).rejects.toThrow(message);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('notes removed aliases and refuses derived assets in e-commerce works', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '主角', '旧'), { id: 'a1', aliases: ['阿舟', '小林'] }));
    const run = runner(createAssetWriteTools(storeProjectToolContext(store)));
    const r = await run('write_assets', { assets: [{ ...hero, aliases: ['阿舟'] }] });
    expect(r.text).toBe('已写入资产：新增 0 / 更新 1（项目「作品」，共 1 个资产）。\n⚠ 别名替换提示：「林舟」移除了 小林。如需保留旧别名，请在 aliases 里一并传回。');

    const ecom = await openWork(w, { name: '带货', line: 'ecom' });
    await expect(
      runner(createAssetWriteTools(storeProjectToolContext(ecom.store)))('write_assets', { assets: [{ ...hero, name: '杯子｜开盖', type: 'prop' }] }),
    ).rejects.toThrow('电商产线不启用衍生资产父子链路，项目数据未修改：「杯子｜开盖」命中 name｜。商品状态或达人造型变化请建普通资产，并在分镜里用显式 refIds 绑定。');
  });

  it('lists every audit problem', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '', ''), { id: 'a1' }), Object.assign(emptyAsset('voice', '低沉男声', '旁白', ''), { id: 'v1' }));
    await expect(runner(createAssetWriteTools(storeProjectToolContext(store)))('audit_assets', {})).rejects.toThrow(
      '资产审计未通过（3 项）：\nassets[0].role: 一句话定位（role）不能为空\nassets[0].imagePrompt: 图片提示词（imagePrompt）不能为空\nassets[1].audioKey: 音色卡缺少参考音频（audioKey）',
    );
  });

  it('compares names without blanks, case, width or separators', () => {
    expect(['林·舟', ' 林 舟 ', 'ＡＢ-c_d.e•f'].map(nameIdentity)).toEqual(['林舟', '林舟', 'abcdef']);
  });
});

describe('write_voice_profiles', () => {
  it('writes rows, fills the character card and reports only unknown character names', async () => {
    const { store, record, file } = await openWork(w, { episodes: [1] });
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '主角', 'p'), { id: 'a1' }));
    const run = runner(createAssetWriteTools(storeProjectToolContext(store)));
    const r = await run('write_voice_profiles', {
      profiles: [
        { characterName: '林舟', voiceType: '青年男声' },
        { characterName: '旁白', voiceType: '沉稳' },
        { characterName: '阿婆', voiceType: '苍老' },
        { characterName: '无声', voiceType: '' },
      ],
    });
    expect(r.text).toBe(
      '已写入声音档案：新增 3 / 更新 0（项目「作品」，共 3 条）。\n⚠ 以下名字在资产库里找不到同名角色：阿婆。请先用 write_assets 建立角色卡，再写声音档案。',
    );
    const disk = w.readJson(file) as { voiceProfiles: { characterName: string }[]; assets: { voiceProfile: string }[] };
    expect(disk.voiceProfiles.map((v) => v.characterName)).toEqual(['林舟', '旁白', '阿婆']);
    expect(disk.assets[0]!.voiceProfile).toContain('青年男声');
  });

  it('skips voiced characters when the assets are the user\'s own, and refuses comic works and empty rows', async () => {
    const { store, record } = await openWork(w, { episodes: [1] });
    record.voiceProfiles = [{ characterName: '林舟', voiceType: '青年男声', ageFeel: '', texture: '', firstDelivery: '', notes: '' }];
    const run = runner(createAssetWriteTools(storeProjectToolContext(store, { getPipelineMeta: () => ({ assetSource: 'user_owned' }) })));
    expect((await run('write_voice_profiles', { profiles: [{ characterName: '林舟', voiceType: '沙哑' }] })).text).toBe(
      '已跳过 1 条已有声线，未覆盖（项目「作品」，共 1 条）。',
    );
    await expect(run('write_voice_profiles', { profiles: [{ characterName: '林舟' }] })).rejects.toThrow('profiles 为空或缺 characterName/voiceType');
    const comic = await openWork(w, { name: '漫画', line: 'comic' });
    await expect(
      runner(createAssetWriteTools(storeProjectToolContext(comic.store)))('write_voice_profiles', { profiles: [{ characterName: 'a', voiceType: 'b' }] }),
    ).rejects.toThrow('漫画产线不建立项目级声音档案表，不需要调用 write_voice_profiles');
  });
});

describe('append_new_assets', () => {
  it.each([
    ['请再次提取新角色', true],
    ['补提取一下', true],
    ['帮我新增两个场景', true],
    ['把林舟的描述改一下', false],
    ['再次检查一遍', false],
  ])('reads "%s" as a request: %s', (message, expected) => {
    expect(asksForNewAssets(message)).toBe(expected);
  });

  it('adds only new names, skips an alias hit and saves nothing when nothing is new', async () => {
    const { store, record, file, disk } = await openWork(w, { episodes: [1] });
    record.assets.push(Object.assign(emptyAsset('character', '林舟', '主角', '旧'), { id: 'a1', aliases: ['阿舟'] }));
    await store.persistProject(record, { allowStructuralLoss: true });
    const ctx = storeProjectToolContext(store, { getPipelineMode: () => 'edit', getLatestUserMessage: () => '请补提取新角色' });
    const run = runner(createAssetWriteTools(ctx));
    const bytes = disk();
    const none = await run('append_new_assets', { assets: [{ ...hero, name: '小舟', aliases: ['阿 · 舟'] }] });
    expect(none.text).toBe('未发现新增资产：跳过 1 个名称/别名命中项，项目数据未修改。');
    expect(disk().equals(bytes)).toBe(true);
    const r = await run('append_new_assets', { assets: [{ ...hero, role: '新定位' }, { ...hero, name: '阿婆' }] });
    expect(r.text).toBe('已增量追加 1 个资产，跳过 1 个已有名称/别名；已有资产未更新。');
    const assets = (w.readJson(file) as { assets: { name: string; role: string }[] }).assets;
    expect(assets.map((a) => [a.name, a.role])).toEqual([['林舟', '主角'], ['阿婆', '主角']]);
  });

  it('refuses outside edit mode and without an explicit request', async () => {
    const { store } = await openWork(w, { episodes: [1] });
    const run = (mode: string, message: string) =>
      runner(createAssetWriteTools(storeProjectToolContext(store, { getPipelineMode: () => mode, getLatestUserMessage: () => message })))('append_new_assets', { assets: [hero] });
    await expect(run('auto', '补提取角色')).rejects.toThrow('append_new_assets 仅允许在改稿模式执行');
    await expect(run('edit', '继续')).rejects.toThrow('最近一条用户消息未明确要求再次/补提取新角色、场景、道具或资产，禁止自动重提取');
  });
});

describe('product images of e-commerce works', () => {
  it('fills the prop cards named like a product with its first image, and deleting such a card keeps the image', async () => {
    const cup = '产品图/p1/杯_1.png';
    const bag = '产品图/p2/包_1.png';
    const products = [
      { id: 'p1', name: '保温杯', imageKeys: [cup, '产品图/p1/杯_2.png'] },
      { id: 'p2', name: ' 双肩包 ', images: [{ key: bag, name: '图1' }] },
      { id: 'p3', name: '无图商品' },
    ];
    const { store, record, file } = await openWork(w, { name: '带货', line: 'ecom', episodes: [1], plan: { ecom: { products } } });
    await blobSet(record.id, cup, new Uint8Array([1]));
    const ctx = storeProjectToolContext(store, { getPipelineMode: () => 'edit', getLatestUserMessage: () => '请补提取新增的道具' });
    const run = runner([...createAssetWriteTools(ctx), ...createDeletionTools(ctx)]);
    const prop = (name: string) => ({ type: 'prop', name, role: '商品', imagePrompt: '白底' });

    const first = await run('write_assets', { assets: [prop('保温杯'), prop('无图商品'), { ...hero, name: '主播' }] });
    expect(first.text).toBe('已写入资产：新增 3 / 更新 0（项目「带货」，共 3 个资产）。\n已把 1 张立项产品图灌进对应商品卡。');
    // A card already showing its product image is not counted again.
    expect((await run('write_assets', { assets: [prop('保温杯')] })).text).toBe('已写入资产：新增 0 / 更新 1（项目「带货」，共 3 个资产）。');
    const appended = await run('append_new_assets', { assets: [prop('双肩包'), prop('保温杯')] });
    expect(appended.text).toBe('已增量追加 1 个资产，跳过 1 个已有名称/别名；已有资产未更新。\n已把 1 张立项产品图灌进对应商品卡。');
    const cards = (w.readJson(file) as { assets: Record<string, unknown>[] }).assets;
    expect(cards.map((a) => [a.name, a.imageKey ?? '', a.status])).toEqual([
      ['保温杯', cup, 'done'],
      ['无图商品', '', 'idle'],
      ['主播', '', 'idle'],
      ['双肩包', bag, 'done'],
    ]);

    const removed = await run('delete_asset', { type: 'prop', name: '保温杯' });
    expect(removed.text).toBe('已废弃资产「保温杯」（项目「带货」，剩余 3 个资产）。\n1 个媒体文件仍被其他内容引用，已保留。');
    expect(w.exists(path.join(w.workDir('带货', 'ecom'), 'assets', cup))).toBe(true);
  });
});
