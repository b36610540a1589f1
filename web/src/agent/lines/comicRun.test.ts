// @vitest-environment node
// The comic one-click image run on a scripted environment and a fake clock.
import { describe, expect, it } from 'vitest';
import type { ComicImageStage } from '@/pipeline/steps';
import { clampCap, runComicImages, skippedReport, type ComicRunEnv, type ComicRunMemory } from './comicRun';

/** An environment whose targets disappear once generated; `fail` decides each attempt. */
function env(targets: Record<ComicImageStage, string[]>, fail: (id: string, attempt: number) => string | null, extra: Partial<ComicRunEnv> = {}) {
  const left = { comic_asset_images: [...targets.comic_asset_images], comic_page_images: [...targets.comic_page_images] };
  const log = { notes: [] as string[], sleeps: [] as number[], calls: [] as string[], memory: null as ComicRunMemory | null, released: 0 };
  const tries = new Map<string, number>();
  const e: ComicRunEnv = {
    readMemory: () => log.memory,
    writeMemory: (m) => void (log.memory = structuredClone(m)),
    defaultTargetEpisodeIds: () => ['e1'],
    defaultCap: () => 60,
    now: () => 1,
    notify: (t) => void log.notes.push(t),
    reportProgress: () => {},
    isStopped: () => false,
    listTargets: (stage) => left[stage].map((id) => ({ id, hasPrompt: !id.startsWith('noprompt') })),
    generate: async (stage, id) => {
      log.calls.push(id);
      const n = (tries.get(id) ?? 0) + 1;
      tries.set(id, n);
      const error = fail(id, n);
      if (error) return { ok: false, error };
      left[stage] = left[stage].filter((x) => x !== id);
      return { ok: true };
    },
    sleep: async (ms) => void log.sleeps.push(ms),
    tryAcquireBatchLock: () => () => void log.released++,
    advanceStage: (stage) => (stage === 'comic_asset_images' ? 'comic_page_images' : null),
    ...extra,
  };
  return { e, log };
}

describe('comic one-click image run', () => {
  it('holds before the first run unless automatic or continued', async () => {
    const { e, log } = env({ comic_asset_images: ['a1'], comic_page_images: [] }, () => null);
    const r = await runComicImages('comic_asset_images', { missingCounts: () => ({ assets: 1, pages: 4 }) }, e);
    expect(r).toEqual({ kind: 'held', stage: 'comic_asset_images' });
    expect(log.notes[0]).toBe('文本流程已完成，共需生成资产设定图 1 张、页面画面 4 张（上限 60），点「继续」开始一键出图；立项勾选「自动出图」的项目才会自动直跑，批准后中断可随时续跑。');
    expect(log.calls).toEqual([]);
  });

  it('runs both stages, retrying after 2 s and 5 s and skipping an item without a prompt', async () => {
    const { e, log } = env({ comic_asset_images: ['a1', 'noprompt'], comic_page_images: ['p1'] }, (id, n) => (id === 'a1' && n < 3 ? '限流' : null));
    const r = await runComicImages('comic_asset_images', { explicitContinue: true }, e);
    expect(r).toEqual({
      kind: 'completed',
      summaries: [
        { stage: 'comic_asset_images', generated: 1, skipped: 1 },
        { stage: 'comic_page_images', generated: 1, skipped: 0 },
      ],
    });
    expect(log.sleeps).toEqual([2000, 5000]);
    expect(log.memory!.runsConsumed).toBe(4);
    expect(log.notes).toContain('资产设定图批量完成：出图 1 张、跳过 1 张（跳过项在改稿模式可手动补图）。');
    expect(log.released).toBe(1);
  });

  it('stops at the cap after the second attempt when two targets fail once each', async () => {
    const { e, log } = env({ comic_asset_images: ['a1', 'a2'], comic_page_images: [] }, (_id, n) => (n === 1 ? '失败' : null), { defaultCap: () => 2 });
    const r = await runComicImages('comic_asset_images', { autoGenerate: true }, e);
    expect(r).toMatchObject({ kind: 'stopped', reason: 'cap' });
    expect(log.calls).toEqual(['a1', 'a1']);
    expect(log.memory!.runsConsumed).toBe(2);
  });

  it('breaks the circuit after three failures in a row, on one target or across targets with earlier attempts', async () => {
    let k = 0;
    const one = env({ comic_asset_images: [], comic_page_images: ['p1', 'p2'] }, () => `错误${++k}`);
    expect(await runComicImages('comic_page_images', { autoGenerate: true }, one.e)).toMatchObject({ kind: 'stopped', reason: 'circuit' });
    expect(one.log.notes.at(-1)).toBe(
      '连续 3 次出图失败，页面画面批量已暂停（阶段保持原地，不算失败）。最后一次错误：错误3。常见原因是图片渠道欠费、限流或断网；请检查「设置 → API」后点「继续」，会从缺图清单接着跑。',
    );
    expect(one.log.memory!.page).toEqual({ attempts: { p1: 3 }, skipped: ['p1'] });

    // A continued run: each target already failed twice, so each fails once and is skipped.
    const many = env({ comic_asset_images: [], comic_page_images: ['p1', 'p2', 'p3', 'p4'] }, () => '欠费');
    many.log.memory = { targetEpisodeIds: [], runsConsumed: 6, cap: 60, asset: { attempts: {}, skipped: [] }, page: { attempts: { p1: 2, p2: 2, p3: 2 }, skipped: [] }, updatedAt: 0 };
    expect(await runComicImages('comic_page_images', {}, many.e)).toMatchObject({ kind: 'stopped', reason: 'circuit' });
    expect(many.log.calls).toEqual(['p1', 'p2', 'p3']);
    expect(many.log.memory!.page.skipped).toEqual(['p1', 'p2', 'p3']);
  });

  it('reports a page deleted during the run and carries on without counting it as a failure', async () => {
    // Three pages deleted in a row would have tripped the failure circuit.
    const deleted = new Set(['p2', 'p3', 'p4']);
    const { e, log } = env({ comic_asset_images: [], comic_page_images: ['p1', 'p2', 'p3', 'p4', 'p5'] }, () => null);
    const generate = e.generate;
    e.listTargets = (stage) => (stage === 'comic_page_images' ? ['p1', 'p2', 'p3', 'p4', 'p5'].filter((id) => !log.calls.includes(id)).map((id) => ({ id, hasPrompt: true, label: `页${id.slice(1)}` })) : []);
    e.generate = async (stage, id) => {
      if (deleted.has(id)) {
        log.calls.push(id);
        return { ok: false, gone: true, error: '页面不存在（可能已被删除）' };
      }
      return generate(stage, id);
    };
    const r = await runComicImages('comic_page_images', { autoGenerate: true }, e);
    expect(r).toEqual({ kind: 'completed', summaries: [{ stage: 'comic_page_images', generated: 2, skipped: 0 }] });
    expect(log.calls).toEqual(['p1', 'p2', 'p3', 'p4', 'p5']);
    expect(log.notes.filter((n) => n.endsWith('页面不存在（可能已被删除）'))).toEqual(['页2：页面不存在（可能已被删除）', '页3：页面不存在（可能已被删除）', '页4：页面不存在（可能已被删除）']);
    expect(log.memory!.runsConsumed).toBe(2);
  });

  it('reports a busy generation area and a user stop', async () => {
    const busy = env({ comic_asset_images: ['a1'], comic_page_images: [] }, () => null, { tryAcquireBatchLock: () => null });
    expect(await runComicImages('comic_asset_images', { autoGenerate: true }, busy.e)).toMatchObject({ kind: 'stopped', reason: 'busy' });
    const stop = env({ comic_asset_images: ['a1'], comic_page_images: [] }, () => null, { isStopped: () => true });
    expect(await runComicImages('comic_asset_images', { autoGenerate: true }, stop.e)).toMatchObject({ kind: 'stopped', reason: 'user' });
    expect(stop.log.released).toBe(1);
  });

  it.each([
    [500, 200],
    [0, 1],
    ['x', 60],
  ])('clamps a cap of %s to %s', (v, want) => expect(clampCap(v)).toBe(want));

  it('words the skipped report', () => {
    expect(skippedReport([{ label: '页3', reason: '' }]).split('\n')[1]).toBe('1. 页3：未记录具体原因');
  });
});
