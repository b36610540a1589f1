import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { emptyAsset, newProject, type ProjectIndexEntry } from '@/records/projectRecord';
import { openWork } from '@tests/support/fixtures/projectToolsFixture';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import type { PipelineStep } from '@/pipeline';
import {
  CHAT_CARD_KICKOFF_SOURCE,
  NARRATION_TIMELINE_TEXT,
  SAVE_FAILED_TEXT,
  flowText,
  kickoffPrompt,
  preparePipelineKickoff,
  storeKickoffServices,
} from './kickoff';
import { WORK_SWITCHED_TEXT } from './texts';
import { setPlanOf } from '@/records/workPlan';

const w = useWorksHost();
const stored = (file: string): unknown => (JSON.parse(readFileSync(file, 'utf8')) as { pipelineMeta?: unknown }).pipelineMeta;

describe('preparing a kickoff', () => {
  it('stores the record on the work and answers the kickoff message', async () => {
    const { store, record: work, file } = await openWork(w, { plan: { sourceKind: 'novel', assetSource: 'pipeline_extract' } });
    const out = await preparePipelineKickoff(
      work,
      { episodeId: 'ep1', episodeIndex: 1, source: CHAT_CARD_KICKOFF_SOURCE, rawRel: 'outputs/02_编辑部/00_原文/原文.md' },
      { ...storeKickoffServices(store), now: () => 42 },
    );
    if (!out.ok) throw new Error(out.error);
    expect(out.value.meta).toMatchObject({
      mode: 'import',
      stage: 'episode_plan',
      source: 'revire-chat',
      episodeId: 'ep1',
      startedAt: 42,
      assetSource: 'pipeline_extract',
      digests: [],
    });
    expect(stored(file)).toEqual(out.value.meta);
    expect(out.value.displayText).toBe('开始导入流水线，请按阶段自动跑完（分集+剧本 → 资产 → 整份视觉产出）。');
    const lines = out.value.promptText.split('\n');
    // Without a plan document path the folder hint stands in its place.
    expect(lines[1]).toBe(
      '- 先 read_file 读立项决策书 （在 outputs/01_策划部/01_立项/ 下），严格继承画幅 / 单镜时长 / 视觉氛围 / 员工稳定引用 / 审核分线 / 分集计划等文本创作规格；',
    );
    expect(lines[2]).toBe('- 当前提示词员工引用：（未选择，进入制作阶段前必须回立项书选择）。本流水线只写文本产物；实际图像 / 视频模型只由生成区当前配置决定。');
    expect(lines[3]).toMatch(/^- 先从 `outputs\/02_编辑部\/00_原文\/原文\.md` 恢复原文并调用 get_source_manifest；/);
  });

  it('fails with the switched-work text and stores nothing when the work is closed while the asset list is written', async () => {
    const { store, record: work, file } = await openWork(w, { plan: { sourceKind: 'script', assetSource: 'user_owned' } });
    work.assets.push(emptyAsset('character', '林舟'));
    const services = storeKickoffServices(store);
    let listWritten = false;
    const out = await preparePipelineKickoff(work, {}, {
      ...services,
      async writeDerivedAssetsMarkdown(x) {
        await services.writeDerivedAssetsMarkdown(x);
        listWritten = true;
        store.closeCurrent();
      },
    });
    expect(out).toEqual({ ok: false, error: WORK_SWITCHED_TEXT });
    expect(listWritten).toBe(true);
    expect(existsSync(path.join(path.dirname(file), 'outputs/04_视觉部/01_共用资产/资产库.md'))).toBe(true);
    expect(stored(file)).toBeUndefined();
    expect(work).not.toHaveProperty('pipelineMeta');
  });

  it('puts the record, time stamp and list entry back when the save reports no success', async () => {
    const work = newProject('作品', false, 'palvo');
    setPlanOf(work, { sourceKind: 'script' });
    work.updatedAt = 7;
    (work as Record<string, unknown>).pipelineMeta = { mode: 'edit', stage: 'handoff_edit' };
    const entry = { id: work.id, name: '作品', updatedAt: 7 } as ProjectIndexEntry;
    const list: ProjectIndexEntry[] = [entry];
    const out = await preparePipelineKickoff(work, {}, {
      async persistProject(x) {
        x.updatedAt = 99;
        list.splice(0, 1, { ...entry, updatedAt: 99 });
        return false;
      },
      writeDerivedAssetsMarkdown: async () => undefined,
      getProjectById: () => work,
      projectList: () => list,
      now: () => 99,
    });
    expect(out).toEqual({ ok: false, error: SAVE_FAILED_TEXT });
    expect(work.updatedAt).toBe(7);
    expect((work as Record<string, unknown>).pipelineMeta).toEqual({ mode: 'edit', stage: 'handoff_edit' });
    expect(list).toEqual([entry]);
  });

  it('refuses a narration work whose subtitle timeline is not ready', async () => {
    const { store, record: work, file } = await openWork(w, { plan: { sourceKind: 'narration', narration: { timelineEndMs: 1000 } } });
    const out = await preparePipelineKickoff(work, {}, storeKickoffServices(store));
    expect(out).toEqual({ ok: false, error: NARRATION_TIMELINE_TEXT });
    expect(stored(file)).toBeUndefined();
  });
});

describe('kickoff messages', () => {
  const step = (id: string, label: string, next: string): PipelineStep =>
    ({ id, label, next, dept: '', skills: [], toolsAllow: [], toolsDeny: [], reads: [], writes: [], exitCheck: '' }) as PipelineStep;

  it('follows the table from its first step and stops at a repeat', () => {
    expect(flowText([step('a', '甲', 'a')])).toBe('甲 → 改稿模式');
    expect(flowText([step('a', '甲', 'b'), step('b', '乙', 'handoff_edit'), step('handoff_edit', '改稿', '')])).toBe('甲 → 乙 → 改稿模式');
  });

  it.each([
    { line: 'comic' as const, plan: {}, display: '开始漫画一键创作：改文分段 → 资产提取 → 画面提示词 → 出图。' },
    { line: 'ecom' as const, plan: { assetSource: 'user_owned' }, display: '开始电商带货一键创作：Brief+脚本 → 资产+分镜+视频提示词。' },
    { line: 'palvo' as const, plan: { sourceKind: 'storyboard' }, display: '原文已是分镜，转入改稿。' },
    { line: 'palvo' as const, plan: { sourceKind: 'script' }, display: '开始导入流水线：抽资产 → 一次写出分镜+提示词。' },
    { line: 'palvo' as const, plan: { sourceKind: 'narration' }, display: '开始解说线：抽资产 → 整份写提示词。' },
    { line: 'palvo' as const, plan: { sourceKind: 'narration', assetSource: 'user_owned' }, display: '开始解说线（已有资产，只补提取）：补卡补音色 → 整份写提示词。' },
    { line: 'comic' as const, plan: { assetSource: 'user_owned' }, display: '开始漫画一键创作：甲 → 乙 → 改稿模式' },
    { line: 'palvo' as const, plan: { sourceKind: 'script', assetSource: 'user_owned' }, display: '开始导入流水线（已有资产，只补提取）：甲 → 乙 → 改稿模式' },
  ])('$line $plan opens with its own line', ({ line, plan, display }) => {
    const work = newProject('作品', false, line);
    setPlanOf(work, plan);
    const steps = [step('a', '甲', 'b'), step('b', '乙', 'handoff_edit')];
    expect(kickoffPrompt(work, { decisionRel: 'outputs/01_策划部/01_立项/立项.md' }, steps).displayText).toBe(display);
  });

  it('keeps the narration list sentence and the employee reference as written', () => {
    const work = newProject('作品', false, 'palvo');
    setPlanOf(work, { sourceKind: 'narration', videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'narration-voiceover-general' } });
    const lines = kickoffPrompt(work, { rawRel: 'outputs/02_编辑部/00_原文/字幕.srt' }, []).promptText.split('\n');
    expect(lines[2]).toBe('- 当前提示词员工引用：protected:QV/narration-voiceover-general。本流水线只写文本产物；实际图像 / 视频模型只由生成区当前配置决定。');
    expect(lines[3]).toBe(
      '- 旁白分镜清单在 （在 outputs/02_编辑部/05_解说分镜/ 下）（文件名「旁白分镜清单.md」），原始字幕在 `outputs/02_编辑部/00_原文/字幕.srt`。全片旁白 VO：不切集、不转剧、不写对白、不从字幕里找说话人。',
    );
  });
});
