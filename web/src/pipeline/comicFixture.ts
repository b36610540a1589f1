// Test fixture: a comic work whose pages pass every page rule. Each issue n
// has its own source chunk "c<n>"; page k covers characters 10k to 10k+10.
import type { Obj } from '@/shell/values';
import { type PlanHolder, withPlan } from '@/records/workPlan';

export interface ComicWork extends PlanHolder {
  productType: 'comic';
  episodes: Obj[];
  storyPlan: { unit: 'issue'; units: Obj[] };
  assets: Obj[];
  shots: Obj[];
}

export function comicPage(issue: number, k: number, bubbles: number, episodeId: string): Obj {
  const range = { chunkId: `c${issue}`, startOffset: k * 10, endOffset: k * 10 + 10 };
  return {
    id: `s${issue}-${k + 1}`,
    episodeId,
    epIndex: k + 1,
    index: k + 1,
    pageStructure: {
      layout: '上一下二',
      panelCount: 3,
      panels: [1, 2, 3].map((index) => ({ index, visualDescription: '雨夜街口', narrativeFunction: '铺垫' })),
    },
    readingOrder: [1, 2, 3],
    bubbles: Array.from({ length: bubbles }, (_, i) => ({
      order: i + 1,
      panelIndex: (i % 3) + 1,
      kind: i === 0 ? 'narration' : 'dialogue',
      speaker: i === 0 ? '旁白' : '林夕',
      text: '今晚的雨下得很大',
      placement: i === 0 ? '分格顶部' : '右上',
      safeArea: true,
    })),
    pageNarrativeFunction: '引出冲突',
    pageHook: '门外有人',
    pageSourceRanges: [range],
    refIds: ['a1'],
    gridPrompt: '雨夜，少女站在街口',
    content: '',
  };
}

export function comicWork(issues = 1, pagesPerIssue = 2, bubblesPerPage = 2): ComicWork {
  const episodes: Obj[] = [];
  const units: Obj[] = [];
  const shots: Obj[] = [];
  for (let n = 1; n <= issues; n++) {
    const episodeId = `e${n}`;
    episodes.push({ id: episodeId, index: n, title: `第${n}话` });
    const beats = Array.from({ length: pagesPerIssue }, (_, k) => ({
      sourceRanges: [{ chunkId: `c${n}`, startOffset: k * 10, endOffset: k * 10 + 10 }],
    }));
    units.push({ index: n, beats, sourceRanges: [{ chunkId: `c${n}`, startOffset: 0, endOffset: pagesPerIssue * 10 }] });
    for (let k = 0; k < pagesPerIssue; k++) shots.push(comicPage(n, k, bubblesPerPage, episodeId));
  }
  return withPlan(
    {
      productType: 'comic' as const,
      episodes,
      storyPlan: { unit: 'issue' as const, units },
      assets: [{ id: 'a1', type: 'character', name: '林夕', imagePrompt: '少女' }],
      shots,
    },
    { productType: 'comic', comic: { skillPackId: 'manhh' } },
  );
}
