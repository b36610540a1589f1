// The works list and episode hub rules: which works show and in what order,
// the names the dialogs accept, and the episode rows.
import { describe, expect, it } from 'vitest';
import type { Episode, ProjectIndexEntry } from '@/records/projectRecord';
import { episodeRows, formatStamp, visibleWorks, workNameProblem } from './homeList';

const entry = (id: string, fields: Partial<ProjectIndexEntry> = {}): ProjectIndexEntry => ({
  id,
  name: id,
  updatedAt: 0,
  shots: 0,
  assets: 0,
  ...fields,
});

describe('the works list', () => {
  it('hides drafts and untouched auto-named works, and shows only the line', () => {
    const list = [
      entry('auto', { name: '未命名作品-1234-5678' }),
      entry('autoWithShot', { name: '未命名作品-1234-5678', shots: 1 }),
      entry('draft', { draft: true }),
      entry('comic', { productType: 'comic' }),
      entry('plain'),
      entry('drama', { productType: 'drama' }),
    ];
    expect(visibleWorks(list, 'palvo').map((e) => e.id).sort()).toEqual(['autoWithShot', 'drama', 'plain']);
    expect(visibleWorks(list, 'comic').map((e) => e.id)).toEqual(['comic']);
  });

  it('puts pinned works first, each group newest first', () => {
    const list = [
      entry('old-pin', { pinned: true, updatedAt: 10 }),
      entry('newest', { updatedAt: 99 }),
      entry('new-pin', { pinned: true, updatedAt: 20 }),
      entry('no-time'),
    ];
    expect(visibleWorks(list, 'palvo').map((e) => e.id)).toEqual(['new-pin', 'old-pin', 'newest', 'no-time']);
  });

  it.each([
    ['山海', ''],
    ['a/b', '名称不能包含 / 或 \\'],
    ['a\\b', '名称不能包含 / 或 \\'],
    ['长'.repeat(41), '最多 40 个字'],
  ])('judges the name %s', (name, problem) => {
    expect(workNameProblem(name)).toBe(problem);
  });

  it('shows month, day, hour and minute, and the current time when missing', () => {
    expect(formatStamp(new Date(2026, 2, 4, 5, 6).getTime())).toBe('03-04 05:06');
    expect(formatStamp(undefined, () => new Date(2026, 10, 12, 13, 14).getTime())).toBe('11-12 13:14');
  });
});

describe('the episode rows', () => {
  it('orders by index and counts shots without an episode under episode 1', () => {
    const eps: Episode[] = [
      { id: 'b', index: 2, title: '第2话', status: 'script', updatedAt: 0 },
      { id: 'a', index: 1, title: '第1话', status: 'empty', updatedAt: 0 },
      { id: 'c', index: 3, title: '第3话', status: 'script', updatedAt: 0 },
    ];
    const rows = episodeRows(eps, [{ episodeId: 'b' }, {}, {}, { episodeId: 'a' }]);
    expect(rows.map((r) => [r.episode.id, r.shots, r.statusKey, r.status])).toEqual([
      ['a', 3, 'storyboard', '有分镜'],
      ['b', 1, 'storyboard', '有分镜'],
      ['c', 0, 'script', '有剧本'],
    ]);
  });

  // An episode stored as "empty" (a plan's pending episode) never shows 空 once shots arrive.
  it.each([
    ['no shots keep the stored status', 'empty', [], false, 'empty'],
    ['imported shots', 'empty', [{}, {}], false, 'storyboard'],
    ['some videos made', 'empty', [{ videoKey: '第1集/视频/镜1_1.mp4' }, {}], false, 'storyboard'],
    ['every shot with a video', 'empty', [{ videoKey: 'k1' }, { videoUrl: 'https://v/2.mp4' }], false, 'media'],
    ['a comic with every page drawn', 'storyboard', [{ gridKey: 'p1' }, { gridKey: 'p2' }], true, 'media'],
    ['a comic page without its image', 'empty', [{ gridKey: 'p1' }, { videoKey: 'v' }], true, 'storyboard'],
    ['a finished episode', 'done', [{}], false, 'done'],
  ])('%s', (_, stored, shots, comic, want) => {
    const eps: Episode[] = [{ id: 'a', index: 1, title: '第1集', status: stored as Episode['status'], updatedAt: 0 }];
    expect(episodeRows(eps, (shots as object[]).map((s) => ({ episodeId: 'a', ...s })), comic)[0]!.statusKey).toBe(want);
  });
});
