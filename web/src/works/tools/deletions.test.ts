// Deletions against the real store and media storage on the real host:
// the save comes first, media go after it, shared keys stay.
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { blobDel, blobSet } from '../media/mediaStorage';
import { emptyAsset } from '@/records/projectRecord';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { createDeletionTools } from './deletions';
import { storeProjectToolContext } from './storeContext';
import { openWork, plain, runner } from '@tests/support/fixtures/projectToolsFixture';

const w = useWorksHost();

async function withMedia(episodes: number[]) {
  const work = await openWork(w, { episodes });
  const { record, store } = work;
  const hero = Object.assign(emptyAsset('character', '林舟', '主角', 'p'), { id: 'a1', imageKey: 'img-hero', refKey: 'img-shared', audioKey: 'voice-hero' });
  const other = Object.assign(emptyAsset('scene', '码头', '场景', 'p'), { id: 'a2', imageKey: 'img-shared' });
  record.assets.push(hero, other);
  record.voiceProfiles = [{ characterName: '林舟', voiceType: '青年男声', ageFeel: '', texture: '', firstDelivery: '', notes: '' }];
  record.shots[0]!.refIds = ['a1', 'a2'];
  record.shots[0]!.gridKey = 'grid-1';
  record.shots[0]!.videoKey = 'video-1';
  for (const key of ['img-hero', 'img-shared', 'voice-hero', 'grid-1', 'video-1']) await blobSet(record.id, key, new Uint8Array([1, 2, 3]));
  expect(await store.persistProject(record, { allowStructuralLoss: true })).toBe(true);
  const mediaFile = (key: string) => path.join(w.workDir(record.name), 'assets', key);
  return { ...work, mediaFile };
}

describe('delete_asset', () => {
  it('refuses a parent with variants, then deletes it after its variant, keeping shared media', async () => {
    const { store, record, file, mediaFile } = await withMedia([1]);
    record.assets.push(Object.assign(emptyAsset('character', '林舟｜受伤', '衍生', 'p'), { id: 'a3', parentAssetId: 'a1' }));
    await store.persistProject(record, { allowStructuralLoss: true });
    const run = runner(createDeletionTools(storeProjectToolContext(store)));
    const refused = await run('delete_asset', { type: 'character', name: '林舟' });
    expect(refused.text).toBe('资产「林舟」仍有 1 个衍生卡（林舟｜受伤），已阻止删除父资产。请先删除这些衍生卡。');
    expect(refused.details).toMatchObject({ status: 'validation_blocked', reason: 'asset_has_variants' });

    expect((await run('delete_asset', { type: 'character', name: '林舟｜受伤' })).text).toBe('已废弃资产「林舟｜受伤」（项目「作品」，剩余 2 个资产）。');
    const done = await run('delete_asset', { type: 'character', name: '林舟' });
    expect(done.text).toBe('已废弃资产「林舟」（项目「作品」，剩余 1 个资产）。\n1 个媒体文件仍被其他内容引用，已保留。');
    const disk = w.readJson(file) as { assets: { id: string }[]; shots: { refIds: string[] }[]; voiceProfiles: unknown[] };
    expect(disk.assets.map((a) => a.id)).toEqual(['a2']);
    expect(disk.shots[0]!.refIds).toEqual(['a2']);
    expect(disk.voiceProfiles).toEqual([]);
    expect([w.exists(mediaFile('img-hero')), w.exists(mediaFile('voice-hero')), w.exists(mediaFile('img-shared'))]).toEqual([false, false, true]);
  });

  it('names a file it could not delete while the deletion stands', async () => {
    const { store, file, record } = await withMedia([1]);
    const ctx = storeProjectToolContext(store, {
      deleteBlob: async (id, key) => {
        if (key === 'voice-hero') throw new Error('busy');
        await blobDel(id, key);
      },
    });
    const r = await runner(createDeletionTools(ctx))('delete_asset', { type: 'character', name: '林舟' });
    expect(r.text).toBe(
      '已废弃资产「林舟」（项目「作品」，剩余 1 个资产）。\n⚠ 媒体清理未完全成功：1 个文件仍可能残留（voice-hero）；项目结构已删除，不会留下坏引用。\n1 个媒体文件仍被其他内容引用，已保留。',
    );
    expect((w.readJson(file) as { assets: unknown[] }).assets).toHaveLength(1);
    expect(record.assets).toHaveLength(1);
  });

  it('answers an unknown asset with the soft failure', async () => {
    const { store } = await withMedia([1]);
    const r = await runner(createDeletionTools(storeProjectToolContext(store)))('delete_asset', { type: 'prop', name: '林舟' });
    expect(r.details).toMatchObject({ status: 'resource_missing', reason: 'asset_not_found' });
  });
});

describe('delete_shot and delete_episode', () => {
  it.each([
    ['delete_shot', { shotId: 's1-1' }, 'delete_shot_needs_confirm'],
    ['delete_shot', { confirm: true }, 'delete_shot_locator_missing'],
    ['delete_shot', { shotId: 'nope', confirm: true }, 'shot_not_found'],
    ['delete_episode', { episodeIndex: 1 }, 'delete_episode_needs_confirm'],
    ['delete_episode', { episodeIndex: 7, confirm: true }, 'episode_not_found'],
  ])('%s %j changes nothing (%s)', async (tool, params, reason) => {
    const { store, record, disk } = await withMedia([2, 1]);
    const before = plain(record);
    const bytes = disk();
    const r = await runner(createDeletionTools(storeProjectToolContext(store)))(tool, params);
    expect(r.details.reason).toBe(reason);
    expect(plain(store.current)).toEqual(before);
    expect(disk().equals(bytes)).toBe(true);
  });

  it('deletes a shot with its media and renumbers the rest', async () => {
    const { store, file, mediaFile } = await withMedia([3]);
    const r = await runner(createDeletionTools(storeProjectToolContext(store)))('delete_shot', { episodeIndex: 1, epIndex: 1, confirm: true });
    expect(r.text).toBe('已删除分镜（项目「作品」，剩余 2 镜，镜号已重排）。');
    const shots = (w.readJson(file) as { shots: { id: string; epIndex: number; index: number }[] }).shots;
    expect(shots.map((s) => [s.id, s.epIndex, s.index])).toEqual([['s1-2', 1, 1], ['s1-3', 2, 2]]);
    expect([w.exists(mediaFile('grid-1')), w.exists(mediaFile('video-1'))]).toEqual([false, false]);
  });

  it('protects the last episode and deletes another with its shots', async () => {
    const { store, record, file } = await withMedia([2, 1]);
    record.currentEpisodeId = 'ep2';
    const run = runner(createDeletionTools(storeProjectToolContext(store)));
    const r = await run('delete_episode', { episodeIndex: 2, confirm: true });
    expect(r.text).toBe('已删除第 2 集及其 1 镜（项目「作品」，剩余 1 集）。');
    const disk = w.readJson(file) as { episodes: { id: string }[]; shots: unknown[]; currentEpisodeId: string };
    expect([disk.episodes.map((e) => e.id), disk.shots.length, disk.currentEpisodeId]).toEqual([['ep1'], 2, 'ep1']);
    const last = await run('delete_episode', { episodeIndex: 1, confirm: true });
    expect(last.text).toMatch(/^这是项目里最后一集，不能删除（项目至少需要一个分集）。/);
    expect(last.details.reason).toBe('last_episode_protected');
  });

  it('restores the work and leaves media alone when the save is refused', async () => {
    const { store, record, mediaFile } = await withMedia([2]);
    const before = plain(record);
    const ctx = storeProjectToolContext(store, { persist: async () => false });
    await expect(runner(createDeletionTools(ctx))('delete_shot', { shotId: 's1-1', confirm: true })).rejects.toThrow('项目保存失败，删除已撤销');
    expect(plain(store.current)).toEqual(before);
    expect(w.exists(mediaFile('grid-1'))).toBe(true);
  });
});

describe('delete_voice_profile', () => {
  it('removes the row and clears the card, and names the rows it has when the name is unknown', async () => {
    const { store, record, file } = await withMedia([1]);
    record.assets[0]!.voiceProfile = '青年男声';
    const run = runner(createDeletionTools(storeProjectToolContext(store)));
    const missing = await run('delete_voice_profile', { characterName: '阿婆' });
    expect(missing.text).toBe('未找到「阿婆」的声音档案。现有：林舟');
    expect((await run('delete_voice_profile', { characterName: ' ' })).details.reason).toBe('voice_profile_name_missing');
    expect((await run('delete_voice_profile', { characterName: '林舟' })).text).toBe('已删除「林舟」的声音档案（剩余 0 条）。');
    const disk = w.readJson(file) as { voiceProfiles: unknown[]; assets: { voiceProfile: string }[] };
    expect([disk.voiceProfiles, disk.assets[0]!.voiceProfile]).toEqual([[], '']);
  });
});
