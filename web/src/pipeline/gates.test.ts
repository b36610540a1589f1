import { describe, expect, it } from 'vitest';
import {
  COMIC_STEPS,
  ECOM_STEPS,
  PALVO_BUNDLE_STEPS,
  checkFieldGates,
  checkRequiredReads,
  checkSkillProbe,
  checkStageTools,
  comicSkillPackOf,
  defaultComicPageEmployee,
  guardComicPageData,
  guardEditModeGeneration,
  runPipelineGates,
  stageAllowedTools,
  getStepDef,
  toolsLostOnSwitch,
  type PipelineMeta,
  type PipelineStep,
} from '.';
import { comicWork } from '@tests/support/fixtures/comicFixture';
import { withPlan } from '@/records/workPlan';

const run = (stage: string, steps?: PipelineStep[] | readonly PipelineStep[], mode = 'auto'): PipelineMeta => ({
  stage,
  steps: steps as PipelineStep[] | undefined,
  mode,
});

describe('stage tools', () => {
  it('refuses a base tool that the stage denies, listing what the stage allows', () => {
    expect(() => checkStageTools(run('storyboard_breakdown'), 'list_dir')).toThrow(new Error(
      '【流水线·分镜规划】当前阶段禁止调用 list_dir；只允许：read_skill, read_file, write_shots, write_voice_profiles, update_shot, import_shots, delete_shot, delete_episode, get_project_status, get_work_manifest, get_run_log, ask_user, save_memory, delete_file, tool, function',
    ));
  });

  it('refuses tools outside the allow-list and the base tools; lets base tools through', () => {
    expect(() => checkStageTools(run('script_adapt', PALVO_BUNDLE_STEPS), 'write_assets')).toThrow(
      /^【流水线·剧本化 \/ 整理】当前阶段不允许调用 write_assets；只允许：read_skill, read_file, save_output, /,
    );
    expect(() => checkStageTools(run('script_adapt', PALVO_BUNDLE_STEPS), 'delete_file')).not.toThrow();
    expect(() => checkStageTools(run('script_adapt', PALVO_BUNDLE_STEPS, 'off'), 'write_assets')).not.toThrow();
    expect(() => checkStageTools(run('nowhere', PALVO_BUNDLE_STEPS), 'anything')).not.toThrow();
  });

  it('lets a system stage call anything but its deny-list', () => {
    const system: PipelineStep = {
      ...getStepDef('handoff_edit')!,
      id: 'quiet',
      label: '系统',
      toolsDeny: ['run_terminal'],
      next: 'quiet',
    };
    expect(() => checkStageTools(run('handoff_edit'), 'gen_shot_video')).not.toThrow();
    expect(() => checkStageTools(run('quiet', [system]), 'run_terminal')).toThrow(new Error(
      '【流水线·系统】当前阶段禁止调用 run_terminal；只允许：（系统阶段）',
    ));
    expect(stageAllowedTools(system)).toEqual([]);
  });

  it('names the writing tools lost on a stage switch', () => {
    expect(toolsLostOnSwitch('script_adapt', 'assets_extract', PALVO_BUNDLE_STEPS)).toEqual([
      'save_output',
      'write_file',
      'str_replace',
    ]);
    expect(toolsLostOnSwitch('handoff_edit', 'synced')).toEqual([
      'write_file',
      'str_replace',
      'write_assets',
      'append_new_assets',
      'write_voice_profiles',
      'write_shots',
      'update_shot',
      'commit_ecom_draft',
      'import_shots',
      'write_story_plan',
    ]);
    expect(toolsLostOnSwitch('nowhere', 'synced')).toEqual([]);
  });
});

describe('edit mode', () => {
  it('runs only the stage tools check', () => {
    const edit = run('storyboard_breakdown', undefined, 'edit');
    expect(() => runPipelineGates(edit, 'write_shots', { shots: [{ gridPrompt: 'x' }] }, [], {})).not.toThrow();
    expect(() => runPipelineGates(edit, 'read_skill', { path: 'QV/SKILL.md' }, [], {})).not.toThrow();
    expect(() => runPipelineGates(edit, 'glob', {}, [], {})).toThrow(/当前阶段禁止调用 glob/);
    // The same write in an active run meets the field gate first.
    expect(() => runPipelineGates({ ...edit, mode: 'auto' }, 'write_shots', { shots: [{ gridPrompt: 'x' }] }, [], {})).toThrow(new Error(
      '【漫剧流水线字段门】shots[0]：分镜规划阶段不得写入 gridPrompt',
    ));
  });
});

describe('skill probe', () => {
  it('refuses the root menu and probing fragments in a 漫剧 stage only', () => {
    const palvo = run('script_adapt', PALVO_BUNDLE_STEPS);
    expect(() => checkSkillProbe(palvo, { path: 'QV/SKILL.md' }, {})).toThrow(new Error(
      '【流水线】禁止 read_skill 根技能菜单探路，只读本阶段【必须先 read_skill】列出的文档',
    ));
    expect(() => checkSkillProbe(palvo, { skillPath: ' skills/QV/SKILL.md ' }, { productType: 'palvo' })).toThrow(/根技能菜单/);
    expect(() => checkSkillProbe(palvo, { path: '\\QV\\references\\3-审核部\\SKILL.md' }, {})).toThrow(new Error(
      '【流水线】禁止 read_skill 探路「QV/references/3-审核部」。只读本阶段必读文档。',
    ));
    expect(() => checkSkillProbe(palvo, { path: 'QV/references/2-编辑部/剧本-小说转剧本/03-剧本转化.md' }, {})).not.toThrow();
    const comic = run('comic_assets', COMIC_STEPS);
    expect(() => checkSkillProbe(comic, { path: 'QV/SKILL.md' }, { productType: 'comic' })).not.toThrow();
    const ecom = run('ecom_brief', ECOM_STEPS);
    expect(() => checkSkillProbe(ecom, { path: 'QV/references/6-广告部/SKILL.md' }, { productType: 'ecom' })).not.toThrow();
  });
});

describe('required reads', () => {
  const h3 = { videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'h3-all-purpose-general' } };

  it('matches read paths by a "/" suffix in both directions and names what is missing', () => {
    const stage = run('script_adapt', PALVO_BUNDLE_STEPS);
    const read = [
      'references/产线/漫剧/SKILL.md',
      'skills\\QV\\references\\2-编辑部\\剧本-小说转剧本\\03-剧本转化.md',
      'QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_短剧快节奏.md',
    ];
    expect(() => checkRequiredReads(stage, 'save_output', read, h3)).toThrow(new Error(
      '【流水线·剧本化 / 整理】必须先 read_skill 读完本阶段必读文档后，才能调用 save_output 产出。缺少：QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_电影叙述.md',
    ));
    expect(() => checkRequiredReads(stage, 'save_output', read, {})).not.toThrow();
    expect(() => checkRequiredReads(stage, 'read_file', [], h3)).not.toThrow();
    // A suffix must start at a "/": "漫剧/SKILL.md" is no partial name match.
    expect(() => checkRequiredReads(stage, 'save_output', ['剧SKILL.md'], {})).toThrow(/缺少：QV\/references\/产线\/漫剧\/SKILL\.md、/);
  });

  it('asks source-less creation stages for the line entry and the editorial basics before file writes', () => {
    expect(() => checkRequiredReads(run('episode_plan', PALVO_BUNDLE_STEPS), 'save_output', [], {})).toThrow(new Error(
      '【流水线·结构化分集】必须先 read_skill 读完本阶段必读文档后，才能调用 save_output 产出。缺少：QV/references/产线/漫剧/SKILL.md、QV/references/2-编辑部/SKILL.md、QV/references/_共享内核/存档与输出规范.md',
    ));
    expect(() => checkRequiredReads(run('comic_source_rewrite', COMIC_STEPS), 'write_file', [], { productType: 'comic' })).toThrow(
      /缺少：QV\/references\/4-视觉部\/图片组\/SKILL\.md、QV\/references\/2-编辑部\/SKILL\.md、/,
    );
    // The structured plan write is held to the stage's own documents.
    expect(() => checkRequiredReads(run('episode_plan', PALVO_BUNDLE_STEPS), 'write_story_plan', [], {})).toThrow(
      /缺少：QV\/references\/产线\/漫剧\/SKILL\.md、QV\/references\/2-编辑部\/剧本-小说转剧本\/02-分集规划\.md$/,
    );
  });
});

describe('field gates', () => {
  it.each<[string, string, Record<string, unknown>, string | null]>([
    ['storyboard_breakdown', 'update_shot', { patch: { epIndex: 1, duration: '5' } }, null],
    ['storyboard_breakdown', 'write_shots', { shots: [{ duration: '5' }, { content: 'x' }] }, '【漫剧流水线字段门】shots[1]：分镜规划阶段不得写入 content'],
    ['storyboard_breakdown', 'write_shots', { shots: [{ duration: '5', camera: 'x', gridPrompt: undefined }] }, '【漫剧流水线字段门】shots[0]：分镜规划阶段不得写入非规划字段：camera'],
    ['image_prompt', 'update_shot', { patch: { gridPrompt: '   ' } }, '【漫剧流水线字段门】patch：图片阶段不得写入空的 gridPrompt：这会抹掉该镜已有的提示词正文。如确需清空，请用 update_shot 并在 clearFields 里显式点名 gridPrompt。'],
    ['video_prompt_review', 'update_shot', { patch: { content: 'x', duration: '5' } }, '【漫剧流水线字段门】patch：视频阶段只能写入 content：duration'],
    ['comic_page_prompts', 'write_shots', { shots: [{ epIndex: 1, gridPrompt: 'x', content: 'y', duration: '5' }] }, '【漫画流水线字段门】shots[0] 本阶段禁止写入：content, duration'],
    ['comic_pagination_script', 'update_shot', { patch: { bubbles: [], note: 'x' } }, '【漫画流水线字段门】patch 本阶段禁止写入：note'],
    ['comic_page_prompts', 'update_shot', { patch: 'text' }, null],
    ['comic_asset_images', 'batch_generate', { scope: 'missing_grids' }, '【漫画流水线字段门】资产设定图批量阶段只允许 batch_generate(scope=missing_asset_images)'],
    ['comic_page_images', 'batch_generate', { scope: 'all_media' }, '【漫画流水线字段门】页面画面批量阶段只允许 batch_generate(scope=missing_grids)'],
    ['comic_page_images', 'batch_generate', { scope: 'missing_grids' }, null],
    ['ecom_storyboard', 'write_shots', { shots: [{ content: 'x', gridPrompt: 'y' }] }, '【电商流水线字段门】shots[0] 本阶段禁止写入：gridPrompt。'],
    ['ecom_storyboard', 'write_shots', { shots: [{ content: 'x' }, { scriptContent: 'x' }] }, '【电商流水线字段门】shots[1] 必须同时写入 content，禁止只落盘分镜结构。'],
    ['ecom_storyboard', 'write_shots', { shots: ['text'] }, '【电商流水线字段门】shots[0] 必须同时写入 content，禁止只落盘分镜结构。'],
    ['ecom_storyboard', 'update_shot', { patch: { gridPrompt: 'y' } }, '【电商流水线字段门】patch 本阶段禁止写入：gridPrompt。'],
    ['ecom_storyboard', 'update_shot', { patch: { scriptContent: 'y' } }, null],
    ['ecom_video_prompt', 'update_shot', { patch: { content: 'x', duration: '5' } }, '【电商流水线字段门】patch 本阶段禁止写入：duration'],
  ])('%s %s %j', (stage, tool, args, message) => {
    const call = () => checkFieldGates(run(stage), tool, args);
    if (message === null) expect(call).not.toThrow();
    else expect(call).toThrow(new Error(message));
  });
});

describe('generation guards', () => {
  it('stops generation in edit mode unless the latest message asks for it', () => {
    const stop =
      '已停止生成分镜图：当前是改稿模式，最近一条指令未包含明确的出图/出片要求。若你只是要重写/修改图片或视频提示词，我应改文本字段（gridPrompt/content）而不是出图；如果确实要生成图片/视频，请在消息里明确说「出图」「生成图片」「出片」等，或在生成区手动触发。';
    expect(() => guardEditModeGeneration({ mode: 'edit', latestUserMessage: '把第 3 镜的提示词改得更压抑一些' }, '生成分镜图')).toThrow(stop);
    expect(() => guardEditModeGeneration({ mode: 'edit', latestUserMessage: '改完直接出图' }, '生成分镜图')).not.toThrow();
    expect(() => guardEditModeGeneration({ mode: 'edit' }, '生成分镜图')).not.toThrow();
    expect(() => guardEditModeGeneration({ mode: 'edit', latestUserMessage: '' }, '生成分镜图')).not.toThrow();
    expect(() => guardEditModeGeneration({ mode: 'auto', latestUserMessage: '改提示词' }, '生成分镜图')).not.toThrow();
  });

  it('lists five blocking page issues and counts the rest', () => {
    const work = comicWork(1, 7, 1);
    for (const page of work.shots) page.refIds = ['ghost'];
    // A missing field marks unfinished work, not a value error.
    work.shots[0]!.pageHook = '';
    const lines = [
      '已停止批量生成：本项目有 7 项分页数据违规，照此出图会基于脏数据产生真实费用。',
      ...[0, 1, 2, 3, 4].map((k) => `shots[${k}].refIds[0]: 资产引用不存在：ghost`),
      '…另有 2 项',
      '请按以上字段路径返回画面提示词阶段或在创作区修正，再重试出图。',
    ];
    expect(() => guardComicPageData(work, '批量生成')).toThrow(new Error(lines.join('\n')));
    expect(() => guardComicPageData(withPlan({ ...work, productType: undefined }, {}), '批量生成')).not.toThrow();
    expect(() => guardComicPageData(comicWork(1, 2, 1), '批量生成')).not.toThrow();
  });

  it('picks the comic pack and its default page employee', () => {
    expect(comicSkillPackOf({})).toBe('manhh');
    expect(comicSkillPackOf({ comic: { skillPackId: 'tiaoman' } })).toBe('tiaoman');
    expect(defaultComicPageEmployee('manhh')).toBe('comic-grid-panels');
    expect(defaultComicPageEmployee('tiaoman')).toBe('tiaoman-webtoon');
    expect(defaultComicPageEmployee('other')).toBe('comic-grid-panels');
    expect(defaultComicPageEmployee()).toBe('comic-grid-panels');
  });
});
