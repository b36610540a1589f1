// The asset library and the global library over the real host: tabs by
// line, batches that skip cards without prompt, storing a card globally
// once, refusing global entries that point outside the library, deleting
// cards (media of others kept, nothing deleted on a refused save), and voice
// uploads.
import { existsSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { useConfigStore } from '@/shell/configStore';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { setAudioDecoderForTest } from '@/media/audio';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { blobSet } from '../media/mediaStorage';
import { useProjectsStore } from '../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import AssetLibModal from './AssetLibModal.vue';
import { deleteAssetCards } from './assetOps';
import { setAssetImageEngine } from './assetSeams';
import { type GlobalAsset, addToGlobalAssets, loadGlobalAssets, referenceGlobalAsset, saveGlobalAssets } from './globalAssets';
import { resetMediaUrlsForTest } from './mediaUrl';

const global = { directives: { tip } };
const lastToast = () => toastList[toastList.length - 1]?.msg;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const MP3 = new Uint8Array([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6]);

describe('the asset library', () => {
  const w = useWorksHost();
  // The configuration store resets the archive root when first used: pin it to the test's own.
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  beforeEach(() => {
    resetMediaUrlsForTest();
    setAudioDecoderForTest(async () => ({ duration: 2.5 }));
  });
  afterEach(() => {
    setAssetImageEngine(null);
    setAudioDecoderForTest(null);
    document.body.innerHTML = '';
  });

  const openWork = async (line: 'palvo' | 'comic' = 'palvo', cards: Asset[] = []) => {
    const store = useProjectsStore();
    await store.create('资产作', false, line);
    store.current!.assets.push(...cards);
    await store.persist();
    return store;
  };
  const mountLib = async () => {
    const view = mount(AssetLibModal, { attachTo: document.body, global });
    await flushPromises();
    return view;
  };
  const tabs = (view: ReturnType<typeof mount>) => view.findAll('.alm-tabs button').map((b) => b.text().replace(/\d+$/, ''));

  it('shows no voice tab on comic works, and one on comic-drama works', async () => {
    await openWork('comic');
    expect(tabs(await mountLib())).toEqual(['全部', '角色', '场景', '道具']);
    document.body.innerHTML = '';
    await openWork('palvo');
    expect(tabs(await mountLib())).toEqual(['全部', '角色', '场景', '道具', '音色']);
  });

  it('skips a selected card without prompt in a batch and says so', async () => {
    const cards = [
      { ...emptyAsset('character', '甲'), imagePrompt: '少女' },
      { ...emptyAsset('character', '乙'), imagePrompt: '少年' },
      emptyAsset('prop', '丙'),
    ];
    const store = await openWork('palvo', cards);
    let release: () => void = () => {};
    const dispatched: string[] = [];
    setAssetImageEngine({
      generateAssetImage: async () => {},
      runBatch: async (items, worker) => {
        for (const item of items) dispatched.push((item as Asset).name);
        await new Promise<void>((r) => (release = r));
        for (const item of items) await worker(item);
        return items.length;
      },
    });
    const view = await mountLib();
    await view.findAll('button').find((b) => b.text() === '批量')!.trigger('click');
    for (const box of view.findAll('input[aria-label="选择资产"]')) await box.setValue(true);
    expect(view.find('.alm-selbar').text()).toContain('已选 3 项');
    await view.findAll('button').find((b) => b.text().includes('生成选中'))!.trigger('click');
    await vi.waitFor(() => expect(dispatched.sort()).toEqual(['乙', '甲']));
    expect(lastToast()).toBe('已跳过 1 个缺少提示词的选中资产');
    expect(store.current!.assets.filter((a) => a.status === 'pending').map((a) => a.name).sort()).toEqual(['乙', '甲']);
    release();
    await vi.waitFor(() => expect(lastToast()).toBe('资产出图已派发 2/2'));
    expect(store.current!.assets.map((a) => a.status)).toEqual(['done', 'done', 'idle']);
  });

  it('answers the generation buttons with a clear error while no image engine is installed', async () => {
    await openWork('palvo', [{ ...emptyAsset('character', '甲'), imagePrompt: '少女' }]);
    const view = await mountLib();
    await view.findAll('button').find((b) => b.text().includes('生成未出图'))!.trigger('click');
    await flushPromises();
    expect(lastToast()).toBe('尚未配置图片模型：资产出图引擎还未接入');
  });

  it('stores a card in the global library once, with its image copied in', async () => {
    const card = emptyAsset('character', '林夏');
    const store = await openWork('palvo', [card]);
    await blobSet(store.current!.id, '资产/角色/林夏_1.png', PNG);
    store.current!.assets[0]!.imageKey = '资产/角色/林夏_1.png';
    const view = await mountLib();
    await view.find('button[aria-label="资产操作"]').trigger('click');
    await view.findAll('.ac-menu button').find((b) => b.text() === '存入全局')!.trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已加入全局资产库：林夏'));
    const [entry] = await loadGlobalAssets();
    expect(entry).toMatchObject({ name: '林夏', sourceProjectId: store.current!.id, sourceAssetId: card.id });
    expect(entry!.imageKey).toMatch(/^\.global\/assets\/media\/g_[0-9a-z]{8}\/image\.png$/);
    expect(existsSync(path.join(w.works, entry!.imageKey))).toBe(true);

    await view.find('button[aria-label="资产操作"]').trigger('click');
    expect(view.findAll('.ac-menu button').find((b) => b.text() === '已存全局')!.attributes('disabled')).toBeDefined();
    await (view.vm as unknown as { storeGlobally(c: Asset): Promise<void> }).storeGlobally(store.current!.assets[0]!);
    expect(lastToast()).toBe('该资产已在全局资产库中');
    expect(await loadGlobalAssets()).toHaveLength(1);
  });

  it('references a global entry as a new card with a unique name, and refuses keys outside the library', async () => {
    const store = await openWork('palvo', [emptyAsset('character', '林夏')]);
    const other = await addToGlobalAssets(store.current!, { ...emptyAsset('character', '林夏'), id: 'elsewhere' });
    const card = await referenceGlobalAsset(store.current!, other);
    expect(card).toMatchObject({ name: '林夏 2', globalAssetId: other.id, status: 'idle', imageKey: '' });

    const secret = path.join(w.fx.dir, 'secret.png');
    writeFileSync(secret, PNG);
    for (const key of ['../../x.png', secret, '.global/assets/media/../../../secret.png']) {
      const bad = { ...other, id: 'g_bad', imageKey: key } as GlobalAsset;
      await expect(referenceGlobalAsset(store.current!, bad)).rejects.toThrow('全局资产路径无效');
    }
    expect(store.current!.assets).toHaveLength(2);
    const folder = path.join(w.workDir('资产作'), 'assets', '资产');
    expect(existsSync(folder) ? readdirSync(folder) : []).toEqual([]);
  });

  it('opens the existing card when a global entry is referenced a second time', async () => {
    const store = await openWork('palvo');
    const entry = await addToGlobalAssets({ ...store.current!, id: 'otherwork' }, { ...emptyAsset('scene', '渡口'), id: 'src' });
    const view = await mountLib();
    const api = view.vm as unknown as { referenceEntry(e: GlobalAsset): Promise<void> };
    await api.referenceEntry(entry);
    expect(lastToast()).toBe('已引用到本项目资产库：渡口');
    await api.referenceEntry(entry);
    expect(lastToast()).toBe('已打开已引用资产');
    expect(store.current!.assets.map((a) => a.name)).toEqual(['渡口']);
    expect(view.emitted('edit')!.map(([c]) => (c as Asset).id)).toEqual([store.current!.assets[0]!.id, store.current!.assets[0]!.id]);
  });

  it('deletes global entries and unlinks the cards that referenced them', async () => {
    const store = await openWork('palvo', [emptyAsset('prop', '古剑')]);
    const entry = await addToGlobalAssets(store.current!, store.current!.assets[0]!);
    store.current!.assets[0]!.globalAssetId = entry.id;
    await saveGlobalAssets([entry]);
    const view = await mountLib();
    await view.findAll('.alm-scope button')[1]!.trigger('click');
    await vi.waitFor(() => expect(view.find('button[aria-label="资产操作"]').exists()).toBe(true));
    await view.find('button[aria-label="资产操作"]').trigger('click');
    await view.findAll('.ac-menu button').find((b) => b.text() === '删除')!.trigger('click');
    await vi.waitFor(() => expect(dialogSlot.value).not.toBeNull());
    expect(dialogSlot.value?.message).toBe('删除全局资产「古剑」？此操作不会删除项目里的已引用资产。');
    dialogSlot.value!.resolve(true);
    dialogSlot.value = null;
    await vi.waitFor(() => expect(lastToast()).toBe('已删除全局资产'));
    expect(await loadGlobalAssets()).toEqual([]);
    expect(store.current!.assets[0]).not.toHaveProperty('globalAssetId');
  });

  it('deletes a card after saving, keeps media others use, and deletes nothing when the save is refused', async () => {
    const store = await openWork('palvo');
    const work = store.current!;
    const a = { ...emptyAsset('character', '甲'), imageKey: '资产/角色/甲_1.png', refKey: 'shared.png' };
    const b = { ...emptyAsset('character', '乙'), refKey: 'shared.png' };
    work.assets.push(a, b);
    work.voiceProfiles = [{ characterName: '甲', voiceType: '清亮', ageFeel: '', texture: '', firstDelivery: '', notes: '' }];
    await blobSet(work.id, a.imageKey, PNG);
    await blobSet(work.id, 'shared.png', PNG);
    await store.persist();
    const media = (key: string) => path.join(w.workDir('资产作'), 'assets', key);

    // Another work's record in this folder makes every save refused.
    const file = path.join(w.workDir('资产作'), 'project.json');
    const own = w.readJson(file);
    w.writeFile(file, JSON.stringify({ ...own, id: 'someoneelse' }));
    expect(await deleteAssetCards(store, work, [work.assets[0]!])).toBeNull();
    expect(work.assets.map((x) => x.name)).toEqual(['甲', '乙']);
    expect(existsSync(media(a.imageKey))).toBe(true);

    w.writeFile(file, JSON.stringify(own));
    expect(await deleteAssetCards(store, work, [work.assets[0]!])).toBe('');
    expect(w.readJson(file).assets).toHaveLength(1);
    expect(work.voiceProfiles).toEqual([]);
    expect(existsSync(media(a.imageKey))).toBe(false);
    expect(existsSync(media('shared.png'))).toBe(true);
  });

  it('makes one voice card per audio file with unique names, and refuses a file that is not audio', async () => {
    const store = await openWork('palvo', [emptyAsset('character', 'A')]);
    const view = await mountLib();
    const files = [new File([MP3], 'A.mp3'), new File([MP3], 'A.MP3'), new File([PNG], 'fake.mp3')];
    await (view.vm as unknown as { uploadVoices(f: File[]): Promise<void> }).uploadVoices(files);
    await flushPromises();
    expect(lastToast()).toBe('已建 2 张音色卡，失败 1 个（fake.mp3）');
    const voices = store.current!.assets.filter((x) => x.type === 'voice');
    expect(voices.map((v) => [v.name, v.audioKey, v.audioDurationMs])).toEqual([
      ['A 2', '资产/音色/A_2.mp3', 2500],
      ['A 3', '资产/音色/A_3.mp3', 2500],
    ]);
    expect(existsSync(path.join(w.workDir('资产作'), 'assets', '资产/音色/A_2.mp3'))).toBe(true);
  });
});
