// Media keys and the move of old flat keys, against the real host's folders.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { type Asset, type ProjectRecord, type Shot, emptyShot, newProject } from '@/records/projectRecord';
import { useProjectsStore } from '../projectsStore';
import { resetWorksState, useWorksHost } from '@tests/support/fixtures/worksFixture';
import { assetMediaKey, nextSequenceFromMediaKeys, shotMediaKey, voiceMediaKey } from './mediaKeys';
import { migrateProjectAssets } from './migrateAssets';

const asset = (type: string, name: string, extra: Partial<Asset> = {}): Asset =>
  ({ id: `a-${name}`, type, name, imageKey: '', ...extra }) as Asset;

describe('media keys in the host', () => {
  const w = useWorksHost();

  async function work(name: string, productType: 'palvo' | 'comic' = 'palvo'): Promise<ProjectRecord> {
    const store = useProjectsStore();
    await store.create(name, false, productType);
    const record = store.current!;
    record.episodes = [
      { id: 'e1', index: 1, title: '第1集', status: 'empty', updatedAt: 0 },
      { id: 'e2', index: 2, title: '第2集', status: 'empty', updatedAt: 0 },
    ];
    return record;
  }
  const touch = (workName: string, rel: string, line = 'palvo') => w.writeFile(path.join(w.workDir(workName, line), 'assets', rel), 'x');

  it('numbers keys past the disk, the record and the keys handed out', async () => {
    const record = await work('键');
    touch('键', '第2集/分镜图/镜007_5.png');
    touch('键', '第2集/视频/镜007_2.mp4');
    touch('键', '资产/角色/甲_乙_4.png');
    touch('键', '资产/音色/旁白.MP3');
    const shot: Shot = { ...emptyShot(7), episodeId: 'e2', epIndex: 7, gridKeys: ['第2集/分镜图/镜007_3.png'] };
    const unknownEpisode: Shot = { ...emptyShot(12), episodeId: 'gone' };
    const cases: Array<[string, () => Promise<string>, string]> = [
      ['grid: disk beats history', () => shotMediaKey(record, shot, 'grid'), '第2集/分镜图/镜007_6.png'],
      ['grid asked again at once', () => shotMediaKey(record, shot, 'grid'), '第2集/分镜图/镜007_7.png'],
      ['video with its own extension', () => shotMediaKey(record, shot, 'video', 'webm'), '第2集/视频/镜007_3.webm'],
      ['unknown episode counts as the first', () => shotMediaKey(record, unknownEpisode, 'grid'), '第1集/分镜图/镜012_1.png'],
      ['asset name with a slash', () => assetMediaKey(record, asset('character', '甲/乙')), '资产/角色/甲_乙_5.png'],
      [
        'asset history beats an empty folder',
        () => assetMediaKey(record, asset('prop', '剑', { imageKeys: ['资产/道具/剑_9.jpg'] }), 'jpg'),
        '资产/道具/剑_10.jpg',
      ],
      ['unknown type, empty name', () => assetMediaKey(record, asset('thing', '')), '资产/资产/未命名_1.png'],
      ['voice: upper-case file on disk takes _2', () => voiceMediaKey(record, asset('voice', '旁白')), '资产/音色/旁白_2.mp3'],
      [
        'voice: taken keys skipped',
        () => voiceMediaKey(record, asset('character', '旁白'), 'mp3', ['资产/角色/旁白.mp3']),
        '资产/角色/旁白_2.mp3',
      ],
    ];
    for (const [name, make, expected] of cases) expect(await make(), name).toBe(expected);
  });

  it('puts comic page images and videos in one folder and numbering', async () => {
    const record = await work('漫', 'comic');
    const page: Shot = { ...emptyShot(12), episodeId: 'e1', epIndex: 12 };
    expect(await shotMediaKey(record, page, 'grid')).toBe('第1话/分页画面/页012_1.png');
    expect(await shotMediaKey(record, page, 'video')).toBe('第1话/分页画面/页012_2.mp4');
  });

  it('gives distinct keys to concurrent requests for one shot', async () => {
    const record = await work('并发');
    const shot: Shot = { ...emptyShot(1), episodeId: 'e1', epIndex: 1 };
    const keys = await Promise.all([1, 2, 3].map(() => shotMediaKey(record, shot, 'video')));
    expect(keys).toEqual(['第1集/视频/镜001_1.mp4', '第1集/视频/镜001_2.mp4', '第1集/视频/镜001_3.mp4']);
  });

  it('moves flat keys into the layout without overwriting what is on disk or in the record', async () => {
    const record = await work('迁移');
    for (const f of ['old1.PNG', 'old2.png', 'vid.mp4', 'face.png', 'noext']) touch('迁移', f);
    // Files already in the target folder, and a key the record holds there.
    touch('迁移', '第1集/分镜图/镜001_1.png');
    touch('迁移', '第1集/分镜图/镜001_2.png');
    record.shots = [
      { ...emptyShot(1), episodeId: 'e1', epIndex: 1, gridKeys: ['old1.PNG', 'old2.png', '第1集/分镜图/镜001_4.png'], gridKey: 'old2.png' },
      { ...emptyShot(2), episodeId: 'e1', epIndex: 2, videoHist: [{ key: 'vid.mp4' }, { url: 'https://x' }], videoKey: 'vid.mp4' },
      { ...emptyShot(3), episodeId: 'e1', epIndex: 3, gridKey: 'missing.png' },
      { ...emptyShot(4), episodeId: 'e1', epIndex: 4, gridKey: 'noext' },
    ];
    record.assets = [asset('scene', '街', { imageKey: 'face.png' })];
    const result = await migrateProjectAssets(record);
    expect(result).toEqual({ moved: 5, failed: 1, skipped: 1 });
    expect(record.shots[0]!.gridKeys).toEqual(['第1集/分镜图/镜001_5.png', '第1集/分镜图/镜001_6.png', '第1集/分镜图/镜001_4.png']);
    expect(record.shots[0]!.gridKey).toBe('第1集/分镜图/镜001_6.png');
    expect(record.shots[1]!.videoHist).toEqual([{ key: '第1集/视频/镜002_1.mp4' }, { url: 'https://x' }]);
    expect(record.shots[1]!.videoKey).toBe('第1集/视频/镜002_1.mp4');
    expect(record.shots[2]!.gridKey).toBe('missing.png');
    expect(record.shots[3]!.gridKey).toBe('第1集/分镜图/镜004_1.png');
    expect(record.assets[0]!.imageKey).toBe('资产/场景/街_1.png');
    const assets = path.join(w.workDir('迁移'), 'assets');
    expect(readdirSync(path.join(assets, '第1集', '分镜图')).sort()).toEqual(
      ['镜001_1.png', '镜001_2.png', '镜001_5.png', '镜001_6.png', '镜004_1.png'].sort(),
    );
    expect(readFileSync(path.join(assets, '第1集/分镜图/镜001_1.png'), 'utf8')).toBe('x');
    expect(await migrateProjectAssets(record)).toEqual({ moved: 0, failed: 1, skipped: 6 });
  });
});

describe('media keys outside the host', () => {
  it('numbers from the clock when there is no disk, and answers nothing to migrate', async () => {
    resetWorksState();
    setTransport(null);
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_700_000_123_456);
    try {
      const record = newProject('网页');
      expect(await shotMediaKey(record, emptyShot(3), 'grid')).toBe('第1集/分镜图/镜003_23456.png');
      expect(await migrateProjectAssets(record)).toEqual({ moved: 0, failed: 0, skipped: 0 });
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [['第1集/视频/镜001_3.mp4', '第1集/视频/镜001_12.webm', '第1集/视频/镜0011_40.mp4', 7, null], 13],
    [['第1集/视频/镜001_x.mp4', '第2集/视频/镜001_9.mp4'], 1],
    [[], 1],
  ])('nextSequenceFromMediaKeys(%j) is %i', (keys, expected) => {
    expect(nextSequenceFromMediaKeys(keys, '第1集/视频', '镜001_')).toBe(expected);
  });
});
