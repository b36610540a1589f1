// The generation tools against the real engine, the real host and the provider fake.
import { describe, expect, it } from 'vitest';
import { useEngineHost } from '@tests/support/fixtures/engineFixture';
import type { RunLogEntry } from '@/media/runlog';
import { emptyShot, newProject, type ProjectRecord } from '@/records/projectRecord';
import { COMIC_MULTI_ISSUE_TEXT, createGenerationTools, locateShot, type GenerationToolContext } from './generation';
import type { AgentTool } from '@/pipeline/toolContract';
import { comicWork } from '@tests/support/fixtures/comicFixture';

const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;

function comicOfTwoIssues(): ProjectRecord {
  const work = newProject('漫画', false, 'comic');
  work.episodes = [1, 2].map((i) => ({ id: `e${i}`, index: i, title: `第${i}话`, status: 'empty', updatedAt: 0 }));
  for (const ep of work.episodes)
    for (let n = 1; n <= 3; n++) {
      const s = emptyShot(work.shots.length + 1);
      s.episodeId = ep.id;
      s.epIndex = n;
      work.shots.push(s);
    }
  return work;
}

describe('locating a shot', () => {
  const work = comicOfTwoIssues();
  it.each([
    ['3', undefined, COMIC_MULTI_ISSUE_TEXT],
    ['9', 2, '找不到页「9」，请用 list_shots 查看可用页'],
    ['3', 5, '第 5 话不存在，请用 list_shots 查看'],
  ])('shot %s of issue %s fails with its text', (shot, ep, message) => {
    expect(() => locateShot(work, shot, ep)).toThrow(message);
  });
  it('takes the page of the given issue, or a shot by id', () => {
    expect(locateShot(work, '3', 2)).toMatchObject({ episodeId: 'e2', epIndex: 3 });
    expect(locateShot(work, work.shots[1]!.id)).toBe(work.shots[1]);
  });
});

describe('comic page-data guard', () => {
  it('stops grid generation on dirty page data and warns in the preview', async () => {
    const work = comicWork(2, 2) as unknown as ProjectRecord;
    ((work.shots[1] as Record<string, unknown>).pageStructure as Record<string, unknown>).panelCount = 0;
    const tools = Object.fromEntries(createGenerationTools({ getProject: () => work, persist: () => {} }).map((t) => [t.name, t]));
    await expect(tools.gen_shot_grid!.execute('c', { shot: 's1-1' })).rejects.toThrow(
      /^已停止生成分镜图：本项目有 \d+ 项分页数据违规，照此出图会基于脏数据产生真实费用。\nshots\[1\]/,
    );
    const preview = text(await tools.batch_generate!.execute('c', { scope: 'missing_grids', dryRun: true }));
    expect(preview).toContain('分镜图缺口 4 个（本次将处理前 4 个）：第1话 页1、第1话 页2、第2话 页1、第2话 页2');
    expect(preview).toMatch(/\n⚠ 有 \d+ 项分页数据违规，真实出图会被闸门拦下——请先修完再跑。\n确认无误后/);
    await expect(tools.batch_generate!.execute('c', { scope: 'all_media' })).rejects.toThrow('漫画产线不批量生成视频');
  });
});

describe('generation tools', () => {
  const h = useEngineHost();
  const posts = (p: string) => h.fake.requests.filter((r) => r.method === 'POST' && r.path.startsWith(p));

  async function setup(extra: Partial<GenerationToolContext> = {}, shots = 3) {
    const work = await h.work();
    work.shots[0]!.cameraMovement = '推';
    work.shots[0]!.duration = '4';
    for (let n = 2; n <= shots; n++) {
      const s = emptyShot(n, 'user');
      Object.assign(s, { gridPrompt: `画面${n}`, content: `视频${n}`, duration: '4', cameraMovement: '拉' });
      work.shots.push(s);
    }
    let saves = 0;
    const tools = Object.fromEntries(
      createGenerationTools({ getProject: () => work, persist: () => void saves++, ...extra }).map((t) => [t.name, t]),
    ) as Record<string, AgentTool>;
    return { work, tools, saves: () => saves };
  }

  it('previews gaps with dryRun without a single provider request', async () => {
    const { tools } = await setup();
    const r = await tools.batch_generate!.execute('c', { scope: 'all_media', limit: 2, dryRun: true });
    expect(text(r)).toBe(
      '【预览·未生成任何媒体、零费用】\n分镜图缺口 3 个（本次将处理前 2 个）：镜1、镜2、镜3\n视频缺口 3 个（本次将处理前 2 个）：镜1、镜2、镜3\n确认无误后去掉 dryRun 再调用即可真实生成。',
    );
    expect(h.fake.requests).toHaveLength(0);
  });

  it('makes at most two grids and two videos for all_media with limit 2, saving after each', async () => {
    const { tools, work, saves } = await setup();
    const r = await tools.batch_generate!.execute('c', { scope: 'all_media', limit: 2 });
    expect(text(r)).toBe('批量生成完成：成功 4 项，失败 0 项\n镜1出图、镜2出图、镜1出片、镜2出片');
    expect(posts('/v1/images')).toHaveLength(2);
    expect(posts('/v1/videos')).toHaveLength(2);
    expect(work.shots[2]!.gridKey).toBe('');
    expect(saves()).toBe(4);
  });

  it('stops generation in edit mode unless the latest message asks for images', async () => {
    let latest = '把第三镜提示词改短';
    const { tools, work } = await setup({ getPipelineMode: () => 'edit', getLatestUserMessage: () => latest });
    await expect(tools.gen_shot_grid!.execute('c', { shot: '1' })).rejects.toThrow('已停止生成分镜图：当前是改稿模式');
    expect(h.fake.requests).toHaveLength(0);
    latest = '帮我重新出图';
    const r = await tools.gen_shot_grid!.execute('c', { shot: '1' });
    expect(text(r)).toBe('镜1 分镜图已生成');
    expect(r.details).toMatchObject({ shotId: work.shots[0]!.id, gridKey: work.shots[0]!.gridKey });
  });

  it('lists shots with their gaps and says when nothing is missing', async () => {
    const { tools, work } = await setup({}, 2);
    expect(text(await tools.list_shots!.execute('c', { missingOnly: true }))).toBe('（全项目没有字段缺口，镜都齐了）');
    work.shots[1]!.content = '';
    const listed = await tools.list_shots!.execute('c', {});
    expect(text(listed)).toBe('全项目共 2镜：\n镜1｜无图｜无片｜0-2秒：推近。2-4秒：拉远\n镜2｜无图｜无片｜缺:content｜');
  });

  it('shows at most 100 run records of the open work', async () => {
    const entries = Array.from({ length: 150 }, (_, i): RunLogEntry => ({
      v: 1, id: `r${i}`, ts: Date.UTC(2026, 0, 2, 3, 4), durMs: 1, kind: 'grid', trigger: 'agent', projectId: i % 10 === 0 ? 'other' : '', projectName: 'x', unit: '镜', siteId: 's', modelName: 'm', status: 'error', error: '超时', shotIndex: 1,
    }));
    const { tools, work } = await setup({ loadRunLog: async () => entries.map((e) => ({ ...e, projectId: e.projectId || work.id })) });
    const r = await tools.get_run_log!.execute('c', { limit: 500 });
    expect(r.details).toEqual({ count: 100, projectId: work.id });
    expect(text(r).split('\n')[1]).toMatch(/^\d\d-\d\d \d\d:\d\d｜出图｜Agent｜镜1｜失败：超时$/);
  });
});
