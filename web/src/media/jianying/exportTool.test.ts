import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { emptyShot, newProject, type ProjectRecord } from '@/records/projectRecord';
import { exportShotsToJianying } from './draftBuilder';
import { createExportJianyingTool } from './exportTool';
import { depsFor, makeStill, type MediaTable } from '@tests/support/fixtures/mediaFixture';
import { planOf, setPlanOf } from '@/records/workPlan';

const fixture = useTestHost({ scope: 'file' });
let still = '';
beforeAll(() => {
  still = makeStill(path.join(fixture.host.root, 'media'), 'p.png');
});

/** A work of ten shots, the first `withMedia` of them with a storyboard image. */
function work(withMedia: number, sourceKind = ''): ProjectRecord {
  const w = newProject('夜航');
  setPlanOf(w, { ...(planOf(w) ?? {}), sourceKind });
  w.shots = Array.from({ length: 10 }, (_, i) => ({ ...emptyShot(i + 1), id: `s${i + 1}`, gridKey: i < withMedia ? `g${i}` : '' }));
  return w;
}

function tool(w: ProjectRecord | null, tips: string[] = []) {
  const table: MediaTable = Object.fromEntries((w?.shots ?? []).filter((s) => s.gridKey).map((s) => [s.id, { file: still, still: true, onDisk: false }]));
  return createExportJianyingTool({
    getProject: () => w,
    draftRoot: () => fixture.dir,
    tip: (t) => tips.push(t),
    shotExport: (work, o, p) => exportShotsToJianying(work, o, p, depsFor(table)),
  });
}

const textOf = (r: { content: Array<{ type: string; text?: string }> }) => r.content.map((c) => c.text ?? '').join('');

describe('export_jianying', () => {
  it('exports 5 of 10 shots without allowPartial and says so', async () => {
    const tips: string[] = [];
    const r = await tool(work(5), tips).execute('1', {});
    expect(textOf(r)).toMatch(/^已导出剪映草稿：仅导出 5\/10 镜，其余 5 镜无媒体未进草稿 → .*夜航\n在剪映「草稿」里即可看到「夜航」并继续剪辑。\n草稿里只有这 5 镜/);
    expect(r.details).toMatchObject({ usedShots: 5, totalShots: 10, exportedShots: 5, missingShots: 5 });
    expect(tips).toContain('导出剪映 1/10｜镜 1');
  });

  it('refuses 3 of 10 without allowPartial and exports them with it', async () => {
    const blocked = await tool(work(3)).execute('1', {});
    expect(blocked.details).toMatchObject({ status: 'validation_blocked', reason: 'export_media_incomplete', totalShots: 10, exportedShots: 3, missingShots: 7 });
    expect(textOf(blocked)).toContain('只有 3/10 有视频 / 分镜图');
    const done = await tool(work(3)).execute('2', { allowPartial: true });
    expect(done.details).toMatchObject({ usedShots: 3, missingShots: 7 });
  });

  it.each([
    ['a narration work by episode', () => work(10, 'narration'), { episodeId: 'e1' }, 'export_narration_no_episodes'],
    ['a narration work missing media', () => work(9, 'narration'), {}, 'export_narration_media_incomplete'],
    ['an episode without shots', () => work(10), { episodeId: 'nope' }, 'export_no_shots'],
    ['a work without media', () => work(0), {}, 'export_no_media'],
  ])('blocks %s', async (_c, make, params, reason) => {
    const r = await tool(make()).execute('1', params);
    expect(r.details.reason).toBe(reason);
  });

  it("exports the first episode with the shots that have no episode id, under the episode's draft name", async () => {
    const w = work(10);
    w.episodes = [
      { id: 'e2', index: 2, title: '第2集', status: '', updatedAt: 0 },
      { id: 'e1', index: 1, title: '第1集', status: '', updatedAt: 0 },
    ];
    for (const s of w.shots.slice(6)) s.episodeId = 'e2';
    const first = await tool(w).execute('1', { episodeId: 'e1' });
    expect(first.details).toMatchObject({ usedShots: 6, totalShots: 6, missingShots: 0 });
    expect(String(first.details.draftDir)).toMatch(/夜航_第1集$/);
    expect((await tool(w).execute('2', { episodeId: 'e2' })).details).toMatchObject({ usedShots: 4, totalShots: 4 });
  });

  it('fails without an open work', async () => {
    await expect(tool(null).execute('1', {})).rejects.toThrow('当前没有打开的项目');
  });
});

describe('configured export_jianying', () => {
  it('exports into the configured draft root with 5 s stills', async () => {
    const { setRuntimeConfig } = await import('@/shell/runtimeConfig');
    const { defaultAppConfig } = await import('@/shell/appConfig');
    const { configuredExportJianyingTool } = await import('./exportTool');
    setRuntimeConfig({ ...defaultAppConfig(), jianyingDraftRoot: `  ${fixture.dir}  ` });
    const w = work(0);
    // No stored media in this work: the export reaches the configured root and fails there.
    w.shots[0]!.gridKey = 'missing';
    await expect(configuredExportJianyingTool(() => w).execute('1', { allowPartial: true })).rejects.toThrow('所有分镜都没有可用的视频/图片产物');
  });
});
