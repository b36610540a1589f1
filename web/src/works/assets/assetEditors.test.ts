// The asset and voice editors over the real host: voice profiles follow a
// renamed character, a new card closed empty leaves nothing behind, the only
// image deleted leaves the card idle, and voice names stay unique.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { useConfigStore } from '@/shell/configStore';
import { toastList } from '@/shell/toasts';
import { setAudioDecoderForTest } from '@/media/audio';
import { type Asset, emptyAsset } from '@/records/projectRecord';
import { blobSet } from '../media/mediaStorage';
import { useProjectsStore } from '../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import AssetEditModal from './AssetEditModal.vue';
import VoiceEditModal from './VoiceEditModal.vue';
import { resetMediaUrlsForTest } from './mediaUrl';

const global = { directives: { tip } };
const lastToast = () => toastList[toastList.length - 1]?.msg;
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const MP3 = new Uint8Array([0x49, 0x44, 0x33, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6]);

interface EditorApi {
  close(): Promise<void>;
  uploadReference(f: File): Promise<void>;
  deleteImage(): Promise<void>;
  fields: { name: string; voiceProfile: string };
  card: Asset | null;
}

describe('the asset editors', () => {
  const w = useWorksHost();
  // The configuration store resets the archive root when first used: pin it to the test's own.
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  beforeEach(() => {
    resetMediaUrlsForTest();
    setAudioDecoderForTest(async () => ({ duration: 61 }));
  });
  afterEach(() => {
    setAudioDecoderForTest(null);
    document.body.innerHTML = '';
  });

  const openWork = async (cards: Asset[] = []) => {
    const store = useProjectsStore();
    await store.create('编辑作');
    store.current!.assets.push(...cards);
    await store.persist();
    return store;
  };
  const disk = () => w.readJson(path.join(w.workDir('编辑作'), 'project.json')) as { assets: Asset[]; voiceProfiles: Array<{ characterName: string; voiceType: string }> };

  it('renaming a character moves its voice profile to the new name', async () => {
    const store = await openWork([{ ...emptyAsset('character', 'A'), voiceProfile: '低沉' }]);
    store.current!.voiceProfiles = [{ characterName: 'A', voiceType: '低沉', ageFeel: '', texture: '', firstDelivery: '', notes: '' }];
    const view = mount(AssetEditModal, { props: { asset: store.current!.assets[0]! }, attachTo: document.body, global });
    await flushPromises();
    await view.find('input.aem-name').setValue('B');
    await (view.vm as unknown as EditorApi).close();
    await flushPromises();
    expect(view.emitted('saved')).toHaveLength(1);
    expect(disk().voiceProfiles.map((p) => [p.characterName, p.voiceType])).toEqual([['B', '低沉']]);
    expect(disk().assets[0]!.name).toBe('B');
  });

  it('a new card closed without name and image leaves nothing, even after a reference upload', async () => {
    const store = await openWork();
    const view = mount(AssetEditModal, { props: { defaultType: 'scene' }, attachTo: document.body, global });
    await flushPromises();
    const api = view.vm as unknown as EditorApi;
    await api.uploadReference(new File([PNG], 'ref.png', { type: 'image/png' }));
    await flushPromises();
    expect(lastToast()).toBe('已设置参考图');
    const refKey = api.card!.refKey;
    const refFile = path.join(w.workDir('编辑作'), 'assets', refKey);
    expect(existsSync(refFile)).toBe(true);
    expect(disk().assets).toHaveLength(1);
    await api.close();
    await flushPromises();
    expect(store.current!.assets).toEqual([]);
    expect(disk().assets).toEqual([]);
    expect(existsSync(refFile)).toBe(false);
    expect(view.emitted('saved')).toBeUndefined();
  });

  it('a new card with a name is saved on close', async () => {
    const store = await openWork();
    const view = mount(AssetEditModal, { props: { defaultType: 'character' }, attachTo: document.body, global });
    await flushPromises();
    await view.find('input.aem-name').setValue('林夏');
    await (view.vm as unknown as EditorApi).close();
    await flushPromises();
    expect(store.current!.assets.map((a) => [a.type, a.name])).toEqual([['character', '林夏']]);
    expect(disk().assets.map((a) => a.name)).toEqual(['林夏']);
  });

  it('clears the parent when the type changes after a parent was chosen', async () => {
    const parent = emptyAsset('character', '林夏');
    const store = await openWork([parent, emptyAsset('character', '临时')]);
    const view = mount(AssetEditModal, { props: { asset: store.current!.assets[1]! }, attachTo: document.body, global });
    await flushPromises();
    const fields = (view.vm as unknown as { fields: { parentId: string; baseName: string; type: string } }).fields;
    fields.parentId = parent.id;
    await flushPromises();
    expect(fields.baseName).toBe('林夏');
    fields.type = 'scene';
    await flushPromises();
    expect([fields.parentId, fields.baseName]).toEqual(['', '']);
  });

  it('deleting the only image leaves the card idle and the file gone', async () => {
    const key = '资产/道具/古剑_1.png';
    const card = { ...emptyAsset('prop', '古剑'), imageKey: key, imageKeys: [key], status: 'done' };
    const store = await openWork([card]);
    await blobSet(store.current!.id, key, PNG);
    const view = mount(AssetEditModal, { props: { asset: store.current!.assets[0]! }, attachTo: document.body, global });
    await flushPromises();
    await (view.vm as unknown as EditorApi).deleteImage();
    await flushPromises();
    expect(lastToast()).toBe('已删除资产图');
    expect(disk().assets[0]).toMatchObject({ imageKey: '', imageKeys: [], status: 'idle' });
    expect(existsSync(path.join(w.workDir('编辑作'), 'assets', key))).toBe(false);
  });

  it('refuses a voice name another card has, and saves a new voice card with its sound', async () => {
    const store = await openWork([emptyAsset('character', '林夏')]);
    const view = mount(VoiceEditModal, { props: { asset: null }, attachTo: document.body, global });
    await flushPromises();
    const api = view.vm as unknown as { pick(f: File): Promise<void>; save(): Promise<void> };
    await view.find('#voice-name').setValue('林夏');
    await api.save();
    expect(lastToast()).toBe('名称「林夏」已被其它资产占用，换一个');
    await view.find('#voice-name').setValue('旁白');
    await api.save();
    expect(lastToast()).toBe('请先选择参考音频文件');
    await api.pick(new File([MP3], '旁白.MP3'));
    await flushPromises();
    expect(view.find('.ve-dur').text()).toBe('1:01');
    await api.save();
    await flushPromises();
    expect(lastToast()).toBe('音色卡已保存');
    const voice = store.current!.assets.find((a) => a.type === 'voice')!;
    expect(voice).toMatchObject({ name: '旁白', audioKey: '资产/音色/旁白.mp3', audioFileName: '旁白.MP3', audioDurationMs: 61000 });
    expect(disk().assets.map((a) => a.name)).toEqual(['林夏', '旁白']);
    expect(view.emitted('close')).toHaveLength(1);
  });
});
