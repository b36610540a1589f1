import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { emptyShot, type Shot } from '@/records/projectRecord';
import {
  type ComicExportDeps,
  type ComicWork,
  comicBaseName,
  comicPages,
  comicSummary,
  defaultComicDeps,
  exportComicPages,
  pageLayout,
  pageListText,
  pillRect,
  tagGeometry,
} from './comicPages';

const fixture = useTestHost({ scope: 'file' });

const page = (id: string, episodeId: string | undefined, epIndex: number, gridKey = `${id}.png`): Shot => ({
  ...emptyShot(epIndex),
  id,
  epIndex,
  gridKey,
  ...(episodeId ? { episodeId } : {}),
});

/** Two issues of ten pages each, listed out of order; issue 1's pages carry no episode id. */
function twoIssues(name = '星海/漫画'): ComicWork {
  const shots: Shot[] = [];
  for (let n = 10; n >= 1; n--) shots.push(page(`b${n}`, 'e2', n));
  for (let n = 1; n <= 10; n++) shots.push(page(`a${n}`, undefined, n));
  return { id: 'w', name, shots, episodes: [{ id: 'e2', index: 2 }, { id: 'e1', index: 1 }] };
}

describe('comic page rules', () => {
  it.each([
    // width, height → canvas and the image's place
    [1080, 1920, { width: 1440, height: 1920, image: { x: 180, y: 0, width: 1080, height: 1920 } }],
    [1200, 1600, { width: 1200, height: 1600, image: { x: 0, y: 0, width: 1200, height: 1600 } }],
    [1600, 900, { width: 1600, height: 2133, image: { x: 0, y: 617, width: 1600, height: 900 } }],
    [0, 0, { width: 1, height: 1, image: { x: 0, y: 0, width: 1, height: 1 } }],
  ])('pads a %i × %i page to 3:4', (w, h, layout) => {
    expect(pageLayout(w, h)).toEqual(layout);
  });

  it('sizes the tag from the canvas and caps the pill at 62 % of the width', () => {
    const g = tagGeometry(1440, 1920);
    expect(g).toEqual({ fontSize: 24, pillHeight: 40, bottomMargin: 16, pillTop: 1864, paddingX: 15, textX: 720, textY: 1884 });
    expect(pillRect(1440, g, 100.2)).toEqual({ x: 655, y: 1864, width: 131, height: 40, radius: 20 });
    expect(pillRect(1440, g, 2000).width).toBeCloseTo(892.8);
    expect(tagGeometry(10, 10)).toMatchObject({ fontSize: 1, pillHeight: 1, bottomMargin: 1, pillTop: 8 });
  });

  it('numbers pages across the whole work, so issue 2 alone is 11 to 20', () => {
    const work = twoIssues();
    expect(comicBaseName(work.name)).toBe('星海_漫画');
    expect(comicBaseName('  ')).toBe('未命名');
    expect(comicBaseName('x'.repeat(70))).toHaveLength(60);
    const all = comicPages(work);
    expect(all.map((p) => p.shot.id).slice(0, 3)).toEqual(['a1', 'a2', 'a3']);
    const second = comicPages(work, 'e2');
    expect(second.map((p) => p.number)).toEqual([11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);
    expect(second[0]).toMatchObject({ issueIndex: 2, pageNo: 1, tag: '星海_漫画11', fileName: '星海_漫画11.png' });
    // The first issue also takes the pages without an episode id.
    expect(comicPages(work, 'e1').map((p) => p.shot.id)).toHaveLength(10);
  });

  it('lists pages with their issue when several are involved and shortens long lists', () => {
    expect(pageListText([{ issueIndex: 1, pageNo: 3 }, { issueIndex: 2, pageNo: 1 }], true)).toBe('第1话 页3、第2话 页1');
    const many = Array.from({ length: 45 }, (_, i) => ({ issueIndex: 1, pageNo: i + 1 }));
    const text = pageListText(many, false);
    expect(text.startsWith('页1、页2、')).toBe(true);
    expect(text.endsWith('页40 …（共 45 页）')).toBe(true);
    expect(comicSummary({ exported: 3, missing: [{ issueIndex: 1, pageNo: 4 }], failed: [{ issueIndex: 1, pageNo: 5, error: 'x' }], stopped: true })).toBe(
      '导出了 3 页，还差 1 页没出图，1 页写盘失败，已停止（剩余页未处理）',
    );
  });
});

describe('comic page export', () => {
  // Pages drawn as their tag's text, so each file shows which tag it got; writes go through the real host.
  const deps = (images: Record<string, string | Error | null>, patch: Partial<ComicExportDeps> = {}): ComicExportDeps => ({
    ...defaultComicDeps,
    readImage: async (_w, key) => {
      const v = images[key];
      if (v instanceof Error) throw v;
      return v === undefined || v === null ? null : new Blob([v]);
    },
    draw: async (_img, tag) => new Blob([tag]),
    stopped: () => false,
    ...patch,
  });

  it('writes issue 2 as files 11 to 20 into a folder it creates, and names missing and unwritable pages', async () => {
    const work = twoIssues('作品');
    work.shots.find((s) => s.id === 'b3')!.gridKey = '';
    const target = path.join(fixture.dir, 'out', 'pages');
    // A folder where page 15's file must go makes that write fail.
    mkdirSync(path.join(target, '作品15.png'), { recursive: true });
    const images: Record<string, string | Error | null> = Object.fromEntries(work.shots.map((s) => [s.gridKey, 'img']));
    images['b7.png'] = null;
    images['b8.png'] = new Error('磁盘读取失败');
    const events: number[] = [];
    const r = await exportComicPages(work, { targetDir: ` ${target} `, episodeId: 'e2' }, (p) => events.push(p.done), deps(images));
    expect(r.exported).toBe(6);
    expect(r.missing).toEqual([{ issueIndex: 2, pageNo: 3 }, { issueIndex: 2, pageNo: 7 }]);
    expect(r.failed.map((f) => f.pageNo)).toEqual([5, 8]);
    expect(r.failed[1]!.error).toContain('磁盘读取失败');
    expect(r).toMatchObject({ stopped: false, multiIssue: false, targetDir: target });
    const files = readdirSync(target).filter((f) => f !== '作品15.png').sort();
    expect(files).toEqual(['作品11.png', '作品12.png', '作品14.png', '作品16.png', '作品19.png', '作品20.png']);
    expect(readFileSync(path.join(target, '作品19.png'), 'utf8')).toBe('作品19');
    expect(events.at(0)).toBe(0);
    expect(events.at(-1)).toBe(10);
  });

  it('keeps the files written before a stop', async () => {
    const target = path.join(fixture.dir, 'stop');
    let drawn = 0;
    const work = twoIssues('停');
    const images = Object.fromEntries(work.shots.map((s) => [s.gridKey, 'img']));
    const r = await exportComicPages(work, { targetDir: target }, undefined, deps(images, { stopped: () => drawn >= 2, draw: async (_i, tag) => (drawn++, new Blob([tag])) }));
    expect(r).toMatchObject({ exported: 2, stopped: true, multiIssue: true });
    expect(readdirSync(target).sort()).toEqual(['停1.png', '停2.png']);
  });

  it.each([
    ['no folder', { targetDir: '  ' }, twoIssues(), '未选择导出目录'],
    ['no pages', { targetDir: '/tmp' }, { id: 'w', name: 'x', shots: [] }, '本项目还没有页面，请先写页面提示词'],
  ])('refuses with %s', async (_c, options, work, text) => {
    await expect(exportComicPages(work, options, undefined, deps({}))).rejects.toThrow(text);
  });

  it('names a folder that cannot be made', async () => {
    // A file where the folder must go.
    const target = path.join(fixture.dir, 'blocked');
    await exportComicPages(twoIssues(), { targetDir: path.join(fixture.dir, 'ok') }, undefined, deps({}));
    writeFileSync(target, 'x');
    await expect(exportComicPages(twoIssues(), { targetDir: path.join(target, 'sub') }, undefined, deps({}))).rejects.toThrow(/^导出目录不可写：/);
    expect(existsSync(path.join(fixture.dir, 'ok'))).toBe(true);
  });
});
