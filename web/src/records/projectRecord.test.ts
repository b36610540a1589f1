// The record helpers that order and find shots.
import { describe, expect, it } from 'vitest';
import {
  type ProjectRecord,
  emptyShot,
  emptyVoiceCard,
  isAutoDraftMeta,
  missingStructure,
  newProject,
  nextShotOf,
  renumberShots,
  shotNumberOf,
  shotsOfEpisode,
  voiceProfileLine,
} from './projectRecord';

const ep = (id: string, index: number) => ({ id, index, title: '', status: 'empty', updatedAt: 0 });

describe('shot helpers', () => {
  it.each([
    [{ epIndex: 3.7, index: 9 }, 3],
    [{ index: 4 }, 4],
    [{ epIndex: 0, index: 4 }, 0],
    [{ epIndex: -2 }, 0],
    [{ epIndex: Number.NaN }, 0],
    [{ index: '5' }, 0],
    [null, 0],
  ])('shotNumberOf(%j) is %i', (shot, expected) => {
    expect(shotNumberOf(shot as never)).toBe(expected);
  });

  it('orders shots by episode, then number, and numbers them overall and per episode', () => {
    const record: ProjectRecord = newProject('r');
    record.episodes = [ep('e2', 2), ep('e1', 1)];
    const shot = (id: string, episodeId: string | undefined, epIndex: number) => ({ ...emptyShot(99), id, episodeId, epIndex });
    record.shots = [shot('b2', 'e1', 2), shot('x', 'gone', 1), shot('c1', 'e2', 1), shot('b1', 'e1', 1)];
    renumberShots(record);
    expect(record.shots.map((s) => [s.id, s.index, s.epIndex])).toEqual([
      ['b1', 1, 1],
      ['b2', 2, 2],
      ['c1', 3, 1],
      ['x', 4, 1],
    ]);
    // Shots without an episode are the first episode's.
    const loose = { ...emptyShot(1), id: 'loose' };
    record.shots.push(loose);
    expect(shotsOfEpisode(record.shots, record.episodes).map((s) => s.id)).toEqual(['c1', 'loose']);
    expect(shotsOfEpisode(record.shots, record.episodes, 'e1').map((s) => s.id)).toEqual(['b1', 'b2']);
    expect(shotsOfEpisode(record.shots, []).length).toBe(5);
    expect(nextShotOf(record, 'b2')?.id).toBe('c1');
    expect(nextShotOf(record, 'b1', ['b1', 'x'])?.id).toBe('x');
    expect(nextShotOf(record, 'loose')).toBeNull();
    expect(nextShotOf(record, 'nope')).toBeNull();
  });

  it('numbers shots without an episode together with the first episode', () => {
    const record: ProjectRecord = newProject('r');
    record.episodes = [ep('e1', 1), ep('e2', 2)];
    const shot = (id: string, episodeId: string | undefined, epIndex: number) => ({ ...emptyShot(99), id, episodeId, epIndex });
    record.shots = [shot('p1', 'e1', 1), shot('p2', undefined, 2), shot('p3', 'e1', 3), shot('q1', 'e2', 1)];
    renumberShots(record);
    expect(record.shots.map((s) => [s.id, s.index, s.epIndex])).toEqual([
      ['p1', 1, 1],
      ['p2', 2, 2],
      ['p3', 3, 3],
      ['q1', 4, 1],
    ]);
  });

  it('finds the structure another copy holds that this one lacks', () => {
    const mine = { episodes: [ep('e1', 1)], shots: [{ id: 's1' }], assets: [] };
    const disk = { episodes: [ep('e1', 1), ep('e9', 9)], shots: [{ id: 's1' }, { id: 's2' }, { id: '' }, {}], assets: [{ id: 'a1' }] };
    expect(missingStructure(mine as never, disk as never)).toEqual({ episodes: ['e9'], shots: ['s2'], assets: ['a1'] });
    expect(missingStructure(disk as never, mine as never)).toEqual({ episodes: [], shots: [], assets: [] });
  });

  it.each([
    [{ name: '未命名作品-0101-1230', shots: 0, assets: 0 }, true],
    [{ name: '未命名作品-0101-1230', shots: 2, assets: 0 }, false],
    [{ name: '我的作品', draft: true }, true],
    [{ name: '未命名作品-01-1230' }, false],
  ])('isAutoDraftMeta(%j) is %s', (entry, expected) => {
    expect(isAutoDraftMeta(entry)).toBe(expected);
  });

  it('makes a new shot with exactly the default keys in order', () => {
    expect(Object.keys(emptyShot(1, 'ui'))).toEqual([
      'id', 'index', 'createdAt', 'createdBy', 'duration', 'content', 'gridPrompt', 'tailFrameDescription',
      'shotType', 'cameraMovement', 'coreLock', 'scriptContent', 'sceneNumber', 'location', 'characters',
      'sceneProps', 'refIds', 'lowConfidence', 'gridKey', 'gridStatus', 'gridErr', 'videoKey', 'videoUrl',
      'status', 'err', 'videoRefKeys',
    ]);
    expect(newProject('')).toMatchObject({ name: '未命名项目', productType: 'palvo', voiceProfiles: [] });
    expect(newProject('d', true).draft).toBe(true);
    expect(emptyVoiceCard('旁白', '', { key: '资产/音色/旁白.mp3', durationMs: 1200 })).toMatchObject({
      type: 'voice',
      imagePrompt: '',
      audioKey: '资产/音色/旁白.mp3',
      audioKeys: ['资产/音色/旁白.mp3'],
      audioDurationMs: 1200,
    });
    const line = voiceProfileLine({ characterName: '甲', voiceType: '少年', ageFeel: '', texture: '清亮', firstDelivery: '惊呼', notes: '' });
    expect(line).toBe('少年 + 清亮 + 首次发声惊呼');
  });
});
