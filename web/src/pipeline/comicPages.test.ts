import { describe, expect, it } from 'vitest';
import type { Obj } from '@/shell/values';
import { validateComicPages } from '.';
import { comicWork } from '@tests/support/fixtures/comicFixture';

const bubble = (page: Obj, i: number): Obj => (page.bubbles as Obj[])[i]!;

describe('comic page validation', () => {
  it('passes a complete work and counts what it checked', () => {
    const work = comicWork(2, 3, 2);
    expect(validateComicPages(work)).toEqual({ ok: true, checkedIssues: 2, checkedPages: 6, issues: [] });
  });

  it.each<[string, (page: Obj) => void, { code: string; path: string; message: string }[]]>([
    ['a 16-character bubble', (p) => (bubble(p, 1).text = '一二三四五六七八九十一二三四五六'), [
      { code: 'invalid_field', path: 'shots[0].bubbles[1].text', message: '单个气泡不得超过 15 字' },
    ]],
    ['15 characters with blanks', (p) => (bubble(p, 1).text = ' 一二三四五 六七八九十 一二三四五 '), []],
    ['15 characters outside the basic plane', (p) => (bubble(p, 1).text = '𠀀'.repeat(15)), []],
    ['a narration bubble in the middle', (p) => (bubble(p, 0).placement = '画面正中'), [
      { code: 'invalid_field', path: 'shots[0].bubbles[0].placement', message: '旁白只能放在分格最顶部或最底部边缘' },
    ]],
    ['bubbles out of order', (p) => ((p.bubbles as Obj[]).reverse()), [
      { code: 'invalid_field', path: 'shots[0].bubbles', message: '气泡阅读次序必须按数组顺序从 1 连续递增' },
    ]],
    ['a bubble outside the safe area', (p) => (bubble(p, 1).safeArea = 'yes'), [
      { code: 'invalid_field', path: 'shots[0].bubbles[1].safeArea', message: '气泡必须确认位于不遮挡主体的安全区' },
    ]],
    ['an unknown asset reference', (p) => (p.refIds = ['a1', ' ', 'ghost']), [
      { code: 'invalid_reference', path: 'shots[0].refIds[1]', message: '资产引用不存在： ' },
      { code: 'invalid_reference', path: 'shots[0].refIds[2]', message: '资产引用不存在：ghost' },
    ]],
    ['no asset references at all', (p) => delete p.refIds, [
      { code: 'missing_field', path: 'shots[0].refIds', message: 'shots[0].refIds 不能为空' },
    ]],
    ['an empty reference list', (p) => (p.refIds = []), []],
    ['a video prompt', (p) => (p.content = '镜头推进'), [
      { code: 'forbidden_video', path: 'shots[0].content', message: '漫画分页不得生成视频提示词' },
    ]],
    ['a shuffled reading order', (p) => (p.readingOrder = [1, 3, 2]), [
      { code: 'invalid_field', path: 'shots[0].readingOrder', message: '阅读顺序必须完整写为 1 → 2 → 3' },
    ]],
    ['a panel numbered wrong and blank', (p) => {
      const panel = ((p.pageStructure as Obj).panels as Obj[])[1]!;
      panel.index = 5;
      panel.narrativeFunction = ' ';
    }, [
      { code: 'invalid_field', path: 'shots[0].pageStructure.panels[1].index', message: '格号必须从 1 连续递增' },
      {
        code: 'missing_field',
        path: 'shots[0].pageStructure.panels[1].narrativeFunction',
        message: 'shots[0].pageStructure.panels[1].narrativeFunction 不能为空',
      },
    ]],
    ['an invalid panel count', (p) => ((p.pageStructure as Obj).panelCount = 0), [
      { code: 'invalid_field', path: 'shots[0].pageStructure.panelCount', message: '分格数必须是正整数' },
      { code: 'invalid_field', path: 'shots[0].pageStructure.panels', message: '逐格描述数量必须等于 panelCount' },
      {
        code: 'invalid_field',
        path: 'shots[0].readingOrder',
        message:
          '无法校验阅读顺序：请先补齐 shots[0].pageStructure.panelCount（正整数分格数），再把 readingOrder 写成 1 到 panelCount 的连续序列',
      },
      { code: 'invalid_field', path: 'shots[0].bubbles[0].panelIndex', message: '气泡归属格必须在 1..0' },
      { code: 'invalid_field', path: 'shots[0].bubbles[1].panelIndex', message: '气泡归属格必须在 1..0' },
    ]],
    ['a first page numbered 0', (p) => (p.epIndex = 0), [
      { code: 'page_sequence', path: 'episodes[0].pages[0].epIndex', message: '页号必须从 1 连续递增，期望 1，实际 0' },
    ]],
  ])('reports %s', (_name, change, expected) => {
    const work = comicWork(1, 2, 2);
    change(work.shots[0]!);
    expect(validateComicPages(work).issues).toEqual(expected);
  });

  it('reports a planned issue without an episode and nothing else for it', () => {
    const work = comicWork(2, 1, 1);
    work.episodes.pop();
    work.shots.pop();
    expect(validateComicPages(work).issues).toEqual([{ code: 'missing_issue', path: 'episodes[1]', message: '缺少第 2 话' }]);
  });

  it('checks the beats and the page count against the plan', () => {
    const work = comicWork(1, 2, 1);
    work.storyPlan.units[0]!.beats = [...(work.storyPlan.units[0]!.beats as Obj[]), { sourceRanges: [] }];
    expect(validateComicPages(work).issues).toEqual([
      { code: 'page_count', path: 'episodes[0].pages', message: '第 1 话规划 3 页，实际 2 页' },
    ]);
    work.storyPlan.units[0]!.beats = [];
    expect(validateComicPages(work).issues[0]).toEqual({
      code: 'missing_field',
      path: 'episodes[0].beats',
      message: '第 1 话分镜规划缺少 beats；漫画页面必须按 beats 一段一页，不能用 suggestedPages 代替',
    });
  });

  it.each([
    ['overlap', [[0, 10], [5, 20]]],
    ['gap', [[0, 10], [12, 20]]],
    ['reverse order', [[10, 20], [0, 10]]],
    ['short of the end', [[0, 10], [10, 15]]],
  ])('gives one coverage issue for ranges with %s', (_name, ranges) => {
    const work = comicWork(1, 2, 1);
    // Beats without their own ranges: only the issue-wide tiling is checked.
    work.storyPlan.units[0]!.beats = [{}, {}];
    ranges.forEach(([startOffset, endOffset], k) => {
      work.shots[k]!.pageSourceRanges = [{ chunkId: 'c1', startOffset, endOffset }];
    });
    expect(validateComicPages(work).issues).toEqual([
      {
        code: 'source_coverage',
        path: 'episodes[0].sourceRanges',
        message: '本话所有页的 pageSourceRanges 必须按顺序完整覆盖分话规划，不得缺口、重叠或倒序',
      },
    ]);
  });

  it('holds each page to its beat\'s own source range', () => {
    const work = comicWork(1, 2, 1);
    work.shots[1]!.pageSourceRanges = [
      { chunkId: 'c1', startOffset: 10, endOffset: 15 },
      { chunkId: 'c1', startOffset: 15, endOffset: 20 },
    ];
    expect(validateComicPages(work).issues).toEqual([
      {
        code: 'source_coverage',
        path: 'episodes[0].pages[1].pageSourceRanges',
        message: '第 1 话第 2 页必须原样使用分镜 beats[1] 的原文范围，禁止再切段',
      },
    ]);
  });

  it('checks the pages of each episode when the work has no plan', () => {
    const work: Obj = { ...comicWork(1, 2, 1), storyPlan: undefined };
    (work.shots as Obj[])[1]!.gridPrompt = '';
    expect(validateComicPages(work)).toEqual({
      ok: false,
      checkedIssues: 1,
      checkedPages: 2,
      issues: [{ code: 'missing_field', path: 'shots[1].gridPrompt', message: 'shots[1].gridPrompt 不能为空' }],
    });
  });
});
