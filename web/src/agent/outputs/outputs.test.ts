// @vitest-environment node
// The work output tools against the real host in a temporary work folder.
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { setCompleteText } from '@/works/parse/recovery';
import { setPlanOf } from '@/records/workPlan';
import { newProject, type ProjectRecord } from '@/records/projectRecord';
import type { AgentTool } from '@/pipeline/toolContract';
import { createOutputTools, normalizeProductDraft, type OutputToolContext } from './index';

const fixture = useTestHost({ scope: 'file' });
const text = (r: { content: { type: string; text?: string }[] }) => (r.content[0] as { text: string }).text;
const disk = (rel: string) => readFileSync(path.join(fixture.dir, rel), 'utf8').replace(/^\ufeff/, '');
const put = (rel: string, content: string) => {
  const file = path.join(fixture.dir, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, content);
};
const LENS = '【镜头1 · 5秒】\n出场人物：老周\n视频提示词：老周爬上阁楼，灰尘在光柱里飘\n\n【镜头2 · 4秒】\n出场人物：老周\n视频提示词：老周打开木箱';

afterEach(() => setCompleteText(null));

function setup(work: ProjectRecord | null, extra: Partial<OutputToolContext> = {}) {
  let saves = 0;
  const ctx: OutputToolContext = {
    getWsRoot: () => fixture.dir,
    getWorkName: () => work?.name ?? '作品',
    getProject: () => work,
    persist: () => void saves++,
    now: () => new Date('2026-01-02T03:04:05Z'),
    ...extra,
  };
  const tools = Object.fromEntries(createOutputTools(ctx).map((t) => [t.name, t])) as Record<string, AgentTool>;
  return { tools, saves: () => saves };
}

describe('save_output', () => {
  it('refuses a merged-episode file name and writes nothing', async () => {
    const { tools } = setup(newProject('雨夜'));
    const r = await tools.save_output!.execute('c', { step: '剧本', filename: '第1-3集剧本.md', content: 'x' });
    expect(text(r)).toBe('不能保存「第1-3集剧本.md」：剧本必须一集一份、小说章节必须一章一份，禁止把第M-N集/章合进同一个文档。请改成「第N集」或「第N章」单独落盘后再保存。');
    expect(r.details).toMatchObject({ status: 'validation_blocked', reason: 'merged_episode_file', nextAction: '按第N集拆成单独文件后重新保存' });
    expect(existsSync(path.join(fixture.dir, 'outputs'))).toBe(false);
  });

  it('files a storyboard under its step folder, registers it and imports its shots', async () => {
    const work = newProject('雨夜');
    const { tools, saves } = setup(work);
    const r = await tools.save_output!.execute('c', { step: '分镜', filename: '第1集分镜.md', content: LENS });
    const rel = 'outputs/04_视觉部/02_漫剧制作/01_分镜规划/雨夜_第1集分镜.md';
    expect(text(r)).toBe(`已保存产物：${rel}（已归类到「04_视觉部/02_漫剧制作/01_分镜规划」）\n已同步到创作区：分镜 2、资产 0、声音档案 0（自动同步）`);
    expect(disk(rel)).toBe(LENS);
    expect(work.shots).toHaveLength(2);
    expect(saves()).toBe(1);
    const manifest = JSON.parse(disk('.作品.json'));
    expect(manifest).toMatchObject({ name: '雨夜', outputs: [{ step: '04_视觉部/02_漫剧制作/01_分镜规划', file: '雨夜_第1集分镜.md', rel }] });
    expect(existsSync(path.join(fixture.dir, 'assets'))).toBe(true);
  });

  it('names an issue in the source folder as its adapted issue, without the work prefix', async () => {
    const { tools } = setup(null);
    const r = await tools.save_output!.execute('c', { step: '02_编辑部/00_原文', filename: '第2话.md', content: '他推开门，看见满地的落叶和一封没有署名的信，心里一沉。\n短句。' });
    expect(r.details.rel).toBe('outputs/02_编辑部/00_原文/原文-第2话-改文.md');
    expect(disk('outputs/02_编辑部/00_原文/原文-第2话-改文.md')).toBe('他推开门，看见满地的落叶和一封没有署名的信，心里一沉。短句。');
  });

  it('answers a saved adapted issue as done with a note when packing it into the plan fails', async () => {
    const work = newProject('漫画', false, 'comic');
    const { tools, saves } = setup(work);
    const r = await tools.save_output!.execute('c', { step: '00_原文', filename: '第2话.md', content: '他推开门，看见满地的落叶和一封没有署名的信，心里一沉。' });
    const rel = 'outputs/02_编辑部/00_原文/原文-第2话-改文.md';
    expect(text(r)).toBe(`已保存产物：${rel}（已归类到「02_编辑部/00_原文」）\n文件已写入，但故事规划未更新：规划 index 必须从 1 连续递增，位置 1 收到 2`);
    expect(existsSync(path.join(fixture.dir, rel))).toBe(true);
    expect(JSON.parse(disk('.作品.json')).outputs[0].rel).toBe(rel);
    expect(saves()).toBe(0);
  });

  it('goes straight to the AI repair inside a running pipeline and says the text was repaired', async () => {
    const complete = vi.fn(async () => LENS);
    setCompleteText(complete);
    const askUser = vi.fn(async () => 'AI 整理');
    const work = newProject('雨夜');
    const { tools } = setup(work, { askUser, getPipelineMode: () => 'greenfield' });
    const r = await tools.save_output!.execute('c', { step: '分镜', filename: '草稿.md', content: '老周上了阁楼，打开了木箱。' });
    expect(askUser).not.toHaveBeenCalled();
    expect(complete).toHaveBeenCalledTimes(1);
    expect(text(r)).toContain('（流水线·自动同步）（AI 已整理，原文不变）');
    expect(disk('outputs/04_视觉部/02_漫剧制作/01_分镜规划/雨夜_草稿.md')).toBe('老周上了阁楼，打开了木箱。');
  });

  it('answers the workspace-required result without a working folder', async () => {
    const { tools } = setup(null, { getWsRoot: () => Promise.reject(new Error('还没打开工作目录')) });
    const r = await tools.init_workspace!.execute('c', {});
    expect(text(r)).toBe('暂时不能初始化工作区：还没有打开作品工作目录。这不是故障；可以先在对话中分析、起草或读取内置技能，保存时再选择工作目录。');
  });
});

describe('manifest and renaming', () => {
  it('lists only outputs still on disk and renames through the manifest', async () => {
    const { tools } = setup(newProject('雨夜'));
    await tools.save_output!.execute('c', { step: '立项', filename: 'a.md', content: '1' });
    await tools.save_output!.execute('c', { step: '立项', filename: 'b.md', content: '2' });
    rmSync(path.join(fixture.dir, 'outputs/01_策划部/01_立项/雨夜_a.md'));
    const r = await tools.get_work_manifest!.execute('c', {});
    expect(text(r)).toBe('作品：雨夜\n产物数：1\n- 01_策划部/01_立项｜雨夜_b.md｜outputs/01_策划部/01_立项/雨夜_b.md');
    const renamed = await tools.rename_work!.execute('c', { name: ' 晴天 ' });
    expect(text(renamed)).toBe('作品名已更新为：晴天');
    expect(JSON.parse(disk('.作品.json')).name).toBe('晴天');
    expect(disk('outputs/00_系统/rename-log.md')).toBe('作品已重命名为：晴天');
  });
});

describe('commit_ecom_draft', () => {
  const ecomWork = () => {
    const work = newProject('好物', false, 'ecom');
    setPlanOf(work, { productType: 'ecom', ecom: { products: [{ id: 'p1', name: '保温杯', imageKeys: ['img-1'] }] } });
    work.episodes = [{ id: 'e1', index: 1, title: '第1集', status: 'empty', updatedAt: 0 }];
    work.currentEpisodeId = 'e1';
    return work;
  };
  const draft = (refIds: string[]) =>
    '```json\n' +
    JSON.stringify({
      productId: 'p1',
      productName: '保温杯',
      assets: [
        { type: 'prop', name: '保温杯', role: '商品', imagePrompt: '白色保温杯' },
        { type: 'character', name: '小美', role: '主播', imagePrompt: '年轻女性' },
      ],
      shot: { content: '小美举起保温杯', scriptContent: '一杯热水一整天', description: '开场', refIds },
    }) +
    '\n```';

  it('changes nothing for a draft outside the draft folder or with an unknown reference', async () => {
    const work = ecomWork();
    const before = structuredClone(work);
    const { tools, saves } = setup(work);
    put('outputs/06_广告部/05_视频提示词/p1.json', draft(['保温杯']));
    await expect(tools.commit_ecom_draft!.execute('c', { path: 'outputs/06_广告部/05_视频提示词/p1.json' })).rejects.toThrow(
      '只能提交 06_广告部/06_产品草稿 下的草稿，生成区未修改',
    );
    await expect(tools.commit_ecom_draft!.execute('c', { path: 'outputs/06_广告部/06_产品草稿/../x.json' })).rejects.toThrow('草稿路径不能包含 ..');
    put('outputs/06_广告部/06_产品草稿/bad.json', draft(['不存在']));
    await expect(tools.commit_ecom_draft!.execute('c', { path: 'outputs/06_广告部/06_产品草稿/bad.json' })).rejects.toThrow('草稿 refIds 未命中资产库：不存在');
    expect(work).toEqual(before);
    expect(saves()).toBe(0);
  });

  it('commits a valid draft: cards, the product image and the product shot', async () => {
    const work = ecomWork();
    const onAfterWrite = vi.fn();
    const { tools, saves } = setup(work, { onAfterWrite });
    const { rel, body } = normalizeProductDraft(draft(['保温杯', '小美']), 'x');
    expect(rel).toBe('outputs/06_广告部/06_产品草稿/p1-保温杯.json');
    put(rel, body);
    const r = await tools.commit_ecom_draft!.execute('c', { path: rel });
    expect(text(r)).toBe('已写入生成区：产品 p1（镜 1），资产 +2/更新 0，分镜 +1/更新 0。立刻再 wait_agent 审下一份草稿，不要自己重写 content。');
    const cup = work.assets.find((a) => a.name === '保温杯')!;
    expect(cup.imageKey).toBe('img-1');
    expect(work.shots[0]).toMatchObject({ productId: 'p1', epIndex: 1, content: '小美举起保温杯', refIds: [cup.id, work.assets[1]!.id] });
    expect(saves()).toBe(1);
    expect(onAfterWrite.mock.calls[0]![1]).toMatchObject({ episodeIds: ['e1'] });
    const again = await tools.commit_ecom_draft!.execute('c', { path: rel });
    expect(text(again)).toContain('（镜 1），资产 +0/更新 2，分镜 +0/更新 1');
  });

  it.each([
    ['', '草稿为空：子代理结果里没有 JSON'],
    ['没有对象', '草稿不是 JSON 对象：需要 productId / assets / shot'],
    ['{"productId":"p1","assets":[{"type":"prop","name":"杯","role":"r","imagePrompt":"i"}]}', '草稿缺少 shot 对象'],
    ['{"productId":"p1","assets":[{"type":"car","name":"杯"}]}', 'assets[0].type 必须是 character/scene/prop'],
    ['{"productId":"p1","assets":[{"type":"scene","name":"店","role":"r","imagePrompt":"i"}]}', '草稿 assets 至少要有一张商品卡（type=prop）'],
  ])('refuses the draft %s', async (body, message) => {
    const { tools } = setup(ecomWork());
    put('outputs/06_广告部/06_产品草稿/d.json', body);
    await expect(tools.commit_ecom_draft!.execute('c', { path: 'outputs/06_广告部/06_产品草稿/d.json' })).rejects.toThrow(message);
  });
});
