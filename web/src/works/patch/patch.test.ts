import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyAsset, emptyShot, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { parseStoryboardText } from '../parse';
import {
  AUTO_DERIVED_MARK,
  applyShotPatch,
  checkClearFields,
  isAutoDerivedText,
  moveInList,
  patchShot,
  reindexShots,
  renderAssetsDoc,
  renderEpisodeGridPromptsDoc,
  renderEpisodeStoryboardDoc,
  renderEpisodeVideoPromptsDoc,
  renumberEpisodeShots,
  resolveEpisodeId,
  upsertAssets,
  upsertShots,
  upsertVoiceProfiles,
} from '.';

afterEach(() => vi.restoreAllMocks());

function shot(epIndex: number, extra: Partial<Shot> = {}, episodeId = 'e1'): Shot {
  return { ...emptyShot(epIndex), id: `s${episodeId}-${epIndex}`, epIndex, episodeId, ...extra };
}

function work(shots: Shot[] = []): ProjectRecord {
  return {
    id: 'w',
    name: '作品',
    assets: [],
    shots,
    voiceProfiles: [],
    updatedAt: 0,
    episodes: [
      { id: 'e1', index: 1, title: '第1集 重逢', status: '', updatedAt: 0 },
      { id: 'e2', index: 2, title: '钥匙', status: '', updatedAt: 0 },
    ],
    currentEpisodeId: 'e2',
  };
}

describe('shot patches', () => {
  it('protects expensive fields unless the patch names them in clearFields', () => {
    const s = shot(1, { content: '贵的提示词', beatBlueprint: ['推门'], duration: '5秒' });
    const blocked: string[] = [];
    applyShotPatch(s, { content: '  ', beatBlueprint: [], duration: '', shotType: '近景' }, blocked);
    expect([s.content, s.beatBlueprint, s.duration, s.shotType]).toEqual(['贵的提示词', ['推门'], '', '近景']);
    expect(blocked).toEqual(['content', 'beatBlueprint']);
    applyShotPatch(s, { content: '', clearFields: ['content'] });
    expect(s.content).toBe('');
  });

  it('refuses a clearFields entry that is not protected, before any change', () => {
    const record = work([shot(1, { content: '原样' })]);
    const before = JSON.stringify(record);
    const call = () => upsertShots(record, 'e1', [{ epIndex: 1, content: '新', clearFields: ['duration', 'x'] }]);
    expect(call).toThrow(
      'clearFields 包含不允许的字段：duration、x。允许值：content、gridPrompt、scriptContent、tailFrameDescription、coreLock、firstFrame、spatialBlocking、voiceSuggestions、beatBlueprint',
    );
    expect(JSON.stringify(record)).toBe(before);
    expect(() => checkClearFields({ clearFields: ['gridPrompt'] })).not.toThrow();
  });

  it('resolves episodes', () => {
    const record = work();
    expect(resolveEpisodeId(record)).toBe('e2');
    expect(() => resolveEpisodeId(record, 'e9')).toThrow('分集 id 不存在：e9');
    record.currentEpisodeId = 'gone';
    expect(resolveEpisodeId(record)).toBe('e1');
    expect(resolveEpisodeId({ ...record, episodes: [] })).toBe('gone');
  });

  it.each([
    ['a duplicate number', [{ epIndex: 3 }, { epIndex: 3 }], '[upsertShots] 替换已取消：存在重复镜号 epIndex=3'],
    ['a missing number', [{ epIndex: 1 }, { epIndex: 0 }], '[upsertShots] 替换已取消：epIndex 必须是正整数，收到: 0'],
  ])('upsertShots without merge changes nothing on %s', (_, rows, warning) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const record = work([shot(1, { content: '一' }), shot(2, { content: '二' })]);
    const before = JSON.stringify(record);
    expect(upsertShots(record, 'e1', rows, false)).toEqual({ added: 0, updated: 0 });
    expect(JSON.stringify(record)).toBe(before);
    expect(warn).toHaveBeenCalledWith(warning);
  });

  it('upsertShots without merge keeps only the listed numbers of the episode', () => {
    const record = work([shot(1, { content: '一' }), shot(2, { content: '二' }), shot(3), shot(1, {}, 'e2')]);
    const r = upsertShots(record, 'e1', [{ epIndex: 2, content: '新二' }], false);
    expect(r).toEqual({ added: 0, updated: 1, removed: 2 });
    expect(record.shots.map((s) => [s.episodeId, s.epIndex, s.content])).toEqual([
      ['e1', 1, '新二'],
      ['e2', 1, ''],
    ]);
  });

  it('upsertShots with merge appends an agent shot, reports blocked clears and renumbers', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const record = work([shot(1, { content: '一' }), shot(2, {}, 'e2')]);
    const r = upsertShots(record, 'e1', [{ epIndex: 5, content: '五' }, { epIndex: 1, content: '' }, { epIndex: 'x' }]);
    expect(r).toEqual({ added: 1, updated: 1, blockedClears: ['镜1：content'] });
    expect(warn).toHaveBeenCalledWith('[upsertShots] epIndex 必须是正整数，收到: x，跳过该镜');
    expect(record.shots.map((s) => [s.episodeId, s.index, s.epIndex, s.content, s.createdBy])).toEqual([
      ['e1', 1, 1, '一', 'agent'],
      ['e1', 2, 2, '五', 'agent'],
      ['e2', 3, 1, '', 'agent'],
    ]);
  });

  it('patchShot finds by id, else by number in the resolved episode', () => {
    const record = work([shot(1), shot(1, {}, 'e2')]);
    expect(patchShot(record, { epIndex: 1 }, { content: '当前集' })).toBe(true);
    expect(record.shots[1]!.content).toBe('当前集');
    expect(patchShot(record, { shotId: 'se1-1' }, { content: '按id' })).toBe(true);
    expect(record.shots[0]!.content).toBe('按id');
    expect(patchShot(record, { epIndex: 9 }, { content: 'x' })).toBe(false);
  });
});

describe('asset and voice upserts', () => {
  it('updates by type and name, reports dropped aliases and handles importance', () => {
    const record = work();
    record.assets.push({ ...emptyAsset('character', '林晚'), aliases: ['晚晚', '林小姐'], importance: 'lead' });
    const r = upsertAssets(record, [
      { type: 'character', name: '林晚', aliases: ['晚晚'], importance: 'minor', voiceProfile: '清亮少女音' },
      { type: 'character', name: '老周', importance: 'lead' },
      { name: '' },
    ]);
    expect(r).toEqual({ added: 1, updated: 1, aliasChanges: [{ name: '林晚', removed: ['林小姐'] }] });
    expect(record.assets[0]!.importance).toBeUndefined();
    expect(record.assets[1]!.importance).toBe('lead');
    expect(record.voiceProfiles).toEqual([
      { characterName: '林晚', voiceType: '清亮少女音', ageFeel: '', texture: '', firstDelivery: '', notes: '' },
    ]);
    const comic = { ...work(), productType: 'comic' as const };
    upsertAssets(comic, [{ type: 'character', name: '林晚', voiceProfile: '清亮' }]);
    expect(comic.voiceProfiles).toEqual([]);
  });

  it('writes voice rows trimmed and the character card\'s voice line', () => {
    const record = work();
    record.assets.push(emptyAsset('character', '林晚'));
    const r = upsertVoiceProfiles(record, [
      { characterName: ' 林晚 ', voiceType: ' 清亮 ', ageFeel: '二十岁', firstDelivery: '惊讶' },
      { characterName: '林晚', voiceType: '更清亮' },
      { characterName: '' },
    ]);
    expect(r).toEqual({ added: 1, updated: 1 });
    expect(record.assets[0]!.voiceProfile).toBe('更清亮');
    expect(record.voiceProfiles).toHaveLength(1);
  });
});

describe('shot order helpers', () => {
  it('moveInList, reindexShots and renumberEpisodeShots', () => {
    expect(moveInList(['a', 'b', 'c'], 'c', 'a', true)).toEqual(['c', 'a', 'b']);
    expect(moveInList(['a', 'b', 'c'], 'a', 'b', false)).toEqual(['b', 'a', 'c']);
    expect(moveInList(['a', 'b'], 'a', 'z', true)).toEqual(['a', 'b']);
    const record = work([shot(7, {}, 'e2'), shot(4), shot(2)]);
    reindexShots(record);
    expect(record.shots.map((s) => [s.index, s.epIndex])).toEqual([[1, 1], [2, 1], [3, 2]]);
    const gaps = work([shot(9), shot(3), shot(5, {}, 'e2')]);
    renumberEpisodeShots(gaps, 'e1');
    expect(gaps.shots.map((s) => s.epIndex)).toEqual([2, 1, 5]);
  });
});

// A work with every rendered field, read by the golden documents.
function richWork(): ProjectRecord {
  const record = work([
    shot(2, {
      duration: '8秒',
      content: '中景缓推，林晚推门走进旧书店',
      gridPrompt: '旧书店门口，午后斜阳，九宫格',
      tailFrameDescription: '林晚停在书架前',
      sceneNumber: '3-1',
      location: '旧书店',
      characters: ['林晚', '老周'],
      spatialBlocking: '林晚居中，老周在柜台后',
      shotType: '中景',
      cameraMovement: '缓推',
      coreLock: '素色长裙',
      firstFrame: '门半开',
      beatBlueprint: ['推门', '环顾'],
      visualTone: '暖黄',
      voiceSuggestions: '风铃声',
      scriptContent: '林晚：这里还是老样子。',
      description: '交代据点',
      sceneProps: ['铜钥匙'],
    }),
    shot(1, { content: '', gridPrompt: '', duration: '' }),
  ]);
  record.assets.push(
    { ...emptyAsset('character', '林晚', '女主', '黑长直发'), gender: '女', voiceProfile: '清亮少女音' },
    { ...emptyAsset('character', '林晚｜战损', '', '衣衫破损'), variantKind: 'damage', variantScope: ['palvo'] },
    emptyAsset('prop', '铜钥匙', '', '黄铜钥匙'),
  );
  record.voiceProfiles!.push({ characterName: '林晚', voiceType: '清亮少女音', ageFeel: '二十岁', texture: '', firstDelivery: '惊讶', notes: '' });
  return record;
}

const GOLDEN = join(process.cwd(), 'src/works/patch/golden');
function golden(name: string, actual: string): void {
  const file = join(GOLDEN, name);
  if (process.env.UPDATE_GOLDEN) writeFileSync(file, actual);
  expect(actual).toBe(readFileSync(file, 'utf8'));
}

describe('derived documents', () => {
  it.each([
    ['storyboard.md', () => renderEpisodeStoryboardDoc(richWork(), 'e1')],
    ['grid-prompts.md', () => renderEpisodeGridPromptsDoc(richWork(), 'e1')],
    ['video-prompts.md', () => renderEpisodeVideoPromptsDoc(richWork(), 'e1')],
    ['video-prompts-empty.md', () => renderEpisodeVideoPromptsDoc(richWork(), 'e2')],
    ['assets.md', () => renderAssetsDoc(richWork())],
  ])('%s matches its golden copy', (name, render) => {
    const doc = render();
    expect(doc.startsWith(`${AUTO_DERIVED_MARK}\n`)).toBe(true);
    expect(doc.endsWith('\n') && !doc.endsWith('\n\n')).toBe(true);
    expect(isAutoDerivedText(doc)).toBe(true);
    golden(name, doc);
  });

  it('labels episodes by title, by index and title, or as unsplit', () => {
    const record = richWork();
    record.shots.push(shot(1, { content: '钥匙镜' }, 'e2'));
    expect(renderEpisodeVideoPromptsDoc(record, 'e2').split('\n')[1]).toBe('# 第2集 · 钥匙 · 视频提示词（共 1 镜）');
    expect(renderEpisodeGridPromptsDoc(record, 'nope').split('\n')[1]).toBe('# 未分集 · 分镜图提示词（共 0 镜）');
    const comic = { ...record, productType: 'comic' as const };
    comic.episodes = [{ id: 'e1', index: 1, title: '第1话', status: '', updatedAt: 0 }];
    expect(renderEpisodeGridPromptsDoc(comic, 'e1').split('\n')[1]).toBe('# 第1话 · 分镜图提示词（共 2 镜）');
  });

  it('parses back into the same shots once the marker is removed', () => {
    const record = richWork();
    const body = (doc: string): string => doc.slice(AUTO_DERIVED_MARK.length);
    const video = parseStoryboardText(body(renderEpisodeVideoPromptsDoc(record, 'e1')), 'video').shots;
    expect(video.map((s) => [s.index, s.duration, s.content, s.tailFrameDescription])).toEqual([
      [2, '8秒', '中景缓推，林晚推门走进旧书店', '林晚停在书架前'],
    ]);
    const grid = parseStoryboardText(body(renderEpisodeGridPromptsDoc(record, 'e1')), 'shot').shots;
    expect(grid.map((s) => [s.index, s.gridPrompt, s.tailFrameDescription])).toEqual([[2, '旧书店门口，午后斜阳，九宫格', '林晚停在书架前']]);
    const board = parseStoryboardText(body(renderEpisodeStoryboardDoc(record, 'e1')), 'shot').shots;
    expect(board.find((s) => s.index === 2)).toMatchObject({
      duration: '8秒',
      sceneNumber: '3-1',
      location: '旧书店',
      characters: ['林晚', '老周'],
      shotType: '中景',
      cameraMovement: '缓推',
      coreLock: '素色长裙',
      spatialBlocking: '林晚居中，老周在柜台后',
      beatBlueprint: ['推门', '环顾'],
      scriptContent: '林晚：这里还是老样子。',
      description: '交代据点',
      sceneProps: ['铜钥匙'],
    });
    const voices = parseStoryboardText(body(renderAssetsDoc(record))).voiceProfiles;
    expect(voices).toEqual([{ characterName: '林晚', voiceType: '清亮少女音', ageFeel: '二十岁', texture: '', firstDelivery: '惊讶', notes: '' }]);
  });
});
