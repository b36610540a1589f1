// The production pipeline's step records, the fixed step tables of every
// line, the builders of the steps that vary per work, and the integrity check
// that every table passes. The fixed tables are shared and deep-frozen: code
// that changes a table per work copies it first (`copySteps`).

/** The stages the pipeline knows; stored tables may carry older ids too. */
export type KnownPipelineStage =
  | 'raw_saved'
  | 'episode_plan'
  | 'script_adapt'
  | 'spec_locked'
  | 'assets_extract'
  | 'assets_review'
  | 'storyboard_breakdown'
  | 'storyboard_review'
  | 'image_prompt'
  | 'image_prompt_review'
  | 'video_prompt'
  | 'video_prompt_review'
  | 'synced'
  | 'handoff_edit'
  | 'failed'
  | 'comic_source_rewrite'
  | 'comic_assets'
  | 'comic_page_prompts'
  | 'comic_page_images'
  | 'ecom_brief'
  | 'ecom_storyboard'
  | 'storyboard_bundle'
  | 'narration_prepare'
  | 'narration_assets'
  | 'narration_prompt_bundle'
  | 'assets_voice_fill';

/**
 * A stage id of a pipeline table, or `branch` as a `next`. Kept apart from
 * the employee stages of the field rules (`EmployeeStage`), which are a
 * closed set: a pipeline stage id never passes where an employee stage is
 * expected.
 */
export type PipelineStageId = KnownPipelineStage | (string & {});

/** The comic line's image stages: the one-click image run generates in them. */
export type ComicImageStage = 'comic_asset_images' | 'comic_page_images';
export const COMIC_IMAGE_STAGES: readonly ComicImageStage[] = ['comic_asset_images', 'comic_page_images'];
export const isComicImageStage = (stage: unknown): stage is ComicImageStage => (COMIC_IMAGE_STAGES as readonly unknown[]).includes(stage);

/** One stage of a work's production pipeline. */
export interface PipelineStep {
  id: PipelineStageId;
  dept: string;
  label: string;
  skills: string[];
  toolsAllow: string[];
  toolsDeny: string[];
  reads: string[];
  writes: string[];
  exitCheck: string;
  advanceOn?: string[];
  advanceRequires?: string[];
  next: PipelineStageId;
}

/** A step table: the ordered steps of one line and source kind. */
export type StepList = readonly PipelineStep[];

export const MEDIA_TOOLS: readonly string[] = ['gen_shot_grid', 'gen_shot_video', 'gen_asset_image', 'batch_generate'];

export const PIPELINE_DENY_TOOLS: readonly string[] = [
  ...MEDIA_TOOLS,
  'export_jianying',
  'run_terminal',
  'run_temp_script',
  'web_search',
  'review_gate',
  'update_todos',
  'list_dir',
  'glob',
  'grep',
  'list_skills',
];

export const ECOM_DENY_TOOLS: readonly string[] = [...MEDIA_TOOLS, 'export_jianying', 'review_gate', 'run_terminal'];

/**
 * The stages a `branch` may lead to. Tables built per work never branch, so
 * only the staged library tables are held to it.
 */
export const BRANCH_TARGETS: readonly string[] = ['script_adapt', 'assets_extract', 'synced'];

export const PALVO_LINE_ENTRY = 'QV/references/产线/漫剧/SKILL.md';
export const COMIC_IMAGE_GROUP_DIR = 'QV/references/4-视觉部/图片组';
export const COMIC_IMAGE_GROUP_ENTRY = 'QV/references/4-视觉部/图片组/SKILL.md';
export const COMIC_REWRITE_DOC = 'QV/references/4-视觉部/图片组/00-原文改文.md';
export const COMIC_PAGE_PROMPT_DOC = 'QV/references/4-视觉部/图片组/02-页面提示词.md';
export const ECOM_ENTRY = 'QV/references/6-广告部/电商带货/SKILL.md';

// The comic line's deny-list, shared by its text stages.
const COMIC_DENY_TOOLS: readonly string[] = [
  ...MEDIA_TOOLS,
  'write_voice_profiles',
  'write_story_plan',
  'audit_pages',
  'review_gate',
  'export_jianying',
  'run_terminal',
];

type StepFields = Partial<Omit<PipelineStep, 'id' | 'dept' | 'label' | 'next'>>;

function makeStep(id: string, dept: string, label: string, next: string, f: StepFields): PipelineStep {
  const s: PipelineStep = {
    id,
    dept,
    label,
    skills: [...(f.skills ?? [])],
    toolsAllow: [...(f.toolsAllow ?? [])],
    toolsDeny: [...(f.toolsDeny ?? [])],
    reads: [...(f.reads ?? [])],
    writes: [...(f.writes ?? [])],
    exitCheck: f.exitCheck ?? '',
    next,
  };
  if (f.advanceOn) s.advanceOn = [...f.advanceOn];
  if (f.advanceRequires) s.advanceRequires = [...f.advanceRequires];
  return s;
}

function deepFreeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}

/** A deep copy; `advanceOn` and `advanceRequires` only when present. */
export function copySteps(steps: StepList): PipelineStep[] {
  return steps.map((s) => {
    const c: PipelineStep = {
      id: s.id,
      dept: s.dept,
      label: s.label,
      skills: [...s.skills],
      toolsAllow: [...s.toolsAllow],
      toolsDeny: [...s.toolsDeny],
      reads: [...s.reads],
      writes: [...s.writes],
      exitCheck: s.exitCheck,
      next: s.next,
    };
    if (s.advanceOn) c.advanceOn = [...s.advanceOn];
    if (s.advanceRequires) c.advanceRequires = [...s.advanceRequires];
    return c;
  });
}

function copyStep(s: PipelineStep, next?: string): PipelineStep {
  const c = copySteps([s])[0]!;
  if (next !== undefined) c.next = next;
  return c;
}

const PALVO_LIST: PipelineStep[] = [
  makeStep('raw_saved', '系统', '规划窗已提交', 'branch', {
    exitCheck: 'commit 已成功（spec + 原文落盘）',
  }),
  makeStep('episode_plan', '编辑部', '结构化分集', 'branch', {
    skills: ['QV/references/2-编辑部/剧本-小说转剧本/02-分集规划.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'get_source_manifest',
      'read_source_chunks',
      'write_story_plan',
      'save_output',
      'write_file',
      'str_replace',
      'ask_user',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    writes: ['outputs/02_编辑部/02_分集规划/分集方案.md'],
    advanceOn: ['write_story_plan'],
    exitCheck:
      '分集方案已确认且 episodes≥1；方案唯一落盘途径是 write_story_plan 结构化写入后的自动存档，禁止 save_output 另存方案副本',
  }),
  makeStep('script_adapt', '编辑部', '剧本化 / 整理', 'assets_extract', {
    skills: ['QV/references/2-编辑部/剧本-小说转剧本/03-剧本转化.md'],
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'write_file', 'str_replace', 'get_work_manifest', 'get_project_status'],
    toolsDeny: ['import_shots', ...PIPELINE_DENY_TOOLS],
    reads: ['outputs/02_编辑部/00_原文/', 'outputs/01_策划部/01_立项/', 'outputs/02_编辑部/02_分集规划/'],
    writes: ['outputs/02_编辑部/04_剧本/'],
    exitCheck: '当前集剧本文件存在且字数密度达标',
  }),
  makeStep('spec_locked', '策划部', '规格核对', 'assets_extract', {
    skills: ['QV/references/1-策划部/立项决策与选题策略.md'],
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'get_work_manifest', 'get_project_status'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/01_策划部/01_立项/'],
    exitCheck: 'spec 字段齐',
  }),
  makeStep('assets_extract', '视觉部', '资产事实与视觉设计', 'storyboard_breakdown', {
    skills: ['QV/references/4-视觉部/资产组/SKILL.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'write_assets',
      'write_voice_profiles',
      'delete_asset',
      'delete_voice_profile',
      'import_shots',
      'get_project_status',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/02_编辑部/04_剧本/', 'outputs/02_编辑部/00_原文/'],
    writes: ['outputs/04_视觉部/01_共用资产/'],
    exitCheck:
      '资产≥1 且已按资产组入口完成事实提取、视觉设计并写入 imagePrompt；漫剧发声资产已写 voiceProfiles 或角色 voiceProfile',
  }),
  makeStep('assets_review', '审核部', '资产结构与设计审核', 'storyboard_breakdown', {
    skills: ['QV/references/4-视觉部/资产组/设计层/资产设计审核.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'audit_assets',
      'write_assets',
      'delete_asset',
      'save_output',
      'get_project_status',
      'get_work_manifest',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/01_策划部/01_立项/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/03_审核部/01_资产审计/资产设计审核.md'],
    advanceOn: ['save_output'],
    advanceRequires: ['audit_assets'],
    exitCheck: 'audit_assets 结构审计通过，证据式设计审核无 P0，问题修复后保存最终通过报告',
  }),
  makeStep('storyboard_breakdown', '视觉部', '分镜规划', 'image_prompt', {
    toolsAllow: [
      'read_skill',
      'read_file',
      'write_shots',
      'write_voice_profiles',
      'update_shot',
      'import_shots',
      'delete_shot',
      'delete_episode',
      'get_project_status',
      'get_work_manifest',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/02_编辑部/04_剧本/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/02_漫剧制作/01_分镜规划/'],
    exitCheck:
      '当前集 shots 增加；每镜具备剧情切分字段（scriptContent / description / duration / shotType / cameraMovement / coreLock / firstFrame / tailFrameDescription / voiceSuggestions），此阶段不以视频提示词为完成锚点',
  }),
  makeStep('storyboard_review', '审核部', '分镜规划审核', 'image_prompt', {
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'write_shots', 'update_shot', 'get_project_status', 'get_work_manifest'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: [
      'outputs/02_编辑部/04_剧本/',
      'outputs/04_视觉部/01_共用资产/',
      'outputs/04_视觉部/02_漫剧制作/01_分镜规划/',
    ],
    writes: ['outputs/03_审核部/02_分镜审计/分镜规划审核.md'],
    advanceOn: ['save_output'],
    advanceRequires: ['review_gate'],
    exitCheck:
      '逐镜审核剧情切分质量：覆盖原剧本、节奏合理、镜头任务清晰、强锁/firstFrame/tailFrameDescription/台词/OS/音效/音色未丢失；不合格先回分镜组修复；保存报告后 review_gate 裁决通过才推进',
  }),
  makeStep('image_prompt', '视觉部', '图片 / 分镜图提示词', 'video_prompt', {
    toolsAllow: ['read_skill', 'read_file', 'write_shots', 'update_shot', 'get_project_status', 'get_work_manifest'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/04_视觉部/02_漫剧制作/01_分镜规划/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/02_漫剧制作/02_图片提示词/'],
    advanceOn: ['update_shot', 'write_shots'],
    exitCheck: '每镜 gridPrompt 已按当前员工图片阶段规则写入',
  }),
  makeStep('image_prompt_review', '审核部', '图片提示词审核', 'video_prompt', {
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'write_shots', 'update_shot', 'get_project_status', 'get_work_manifest'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: [
      'outputs/01_策划部/01_立项/',
      'outputs/04_视觉部/02_漫剧制作/01_分镜规划/',
      'outputs/04_视觉部/02_漫剧制作/02_图片提示词/',
      'outputs/04_视觉部/01_共用资产/',
    ],
    writes: ['outputs/03_审核部/04_提示词审计/图片提示词审核.md'],
    advanceOn: ['save_output'],
    advanceRequires: ['review_gate'],
    exitCheck: '只按当前员工图片审核规则检查 gridPrompt，不套用其他员工规则；保存报告后 review_gate 裁决通过才推进',
  }),
  makeStep('video_prompt', '视觉部', '视频提示词', 'synced', {
    toolsAllow: [
      'read_skill',
      'read_file',
      'str_replace',
      'write_shots',
      'write_voice_profiles',
      'update_shot',
      'import_shots',
      'audit_asset_refs',
      'get_project_status',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/04_视觉部/02_漫剧制作/01_分镜规划/', 'outputs/04_视觉部/02_漫剧制作/02_图片提示词/'],
    writes: ['outputs/04_视觉部/02_漫剧制作/03_视频提示词/'],
    advanceOn: ['update_shot', 'write_shots', 'import_shots'],
    advanceRequires: ['audit_asset_refs'],
    exitCheck:
      '每镜有 video 提示词（update_shot 改单镜 content 首选）；有人声时引用项目级 voiceProfiles / 角色 voiceProfile；audit_asset_refs 通过（每镜 content 的 @资产名与资产库 name 逐字一致）',
  }),
  makeStep('video_prompt_review', '审核部', '视频提示词审核', 'synced', {
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'write_shots', 'update_shot', 'get_project_status', 'get_work_manifest'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: [
      'outputs/01_策划部/01_立项/',
      'outputs/04_视觉部/02_漫剧制作/01_分镜规划/',
      'outputs/04_视觉部/02_漫剧制作/02_图片提示词/',
      'outputs/04_视觉部/02_漫剧制作/03_视频提示词/',
    ],
    writes: ['outputs/03_审核部/04_提示词审计/视频提示词审核.md'],
    advanceOn: ['save_output'],
    advanceRequires: ['review_gate'],
    exitCheck: '只按当前员工视频审核规则检查 content 与上游事实，不套用其他员工规则；保存报告后 review_gate 裁决通过才推进',
  }),
  makeStep('synced', '后勤部', '归档核对', 'handoff_edit', {
    skills: ['QV/references/_共享内核/存档与输出规范.md'],
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'get_project_status', 'get_work_manifest'],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/'],
    writes: ['outputs/05_后勤部/01_归档清单/'],
    exitCheck: '创作区与 outputs 一致',
  }),
  makeStep('handoff_edit', '系统', '改稿模式', 'handoff_edit', {
    skills: ['QV/SKILL.md'],
    exitCheck: '用户继续改稿',
  }),
  makeStep('failed', '系统', '流水线失败', 'failed', {
    exitCheck: '等待用户重试 / 放弃',
  }),
];

/** The staged 漫剧 line keyed by id; also the step library the builders copy from. */
export const PALVO_STEPS: Readonly<Record<string, PipelineStep>> = deepFreeze(
  Object.fromEntries(PALVO_LIST.map((s) => [s.id, s])),
);

function lib(id: KnownPipelineStage, next?: string): PipelineStep {
  return copyStep(PALVO_STEPS[id]!, next);
}

const COMIC_ASSETS_DENY = COMIC_DENY_TOOLS;

const COMIC_LIST: PipelineStep[] = [
  makeStep('comic_source_rewrite', '编辑部', '原文改文（清洗+按画面分段）', 'comic_assets', {
    skills: [
      COMIC_IMAGE_GROUP_ENTRY,
      COMIC_REWRITE_DOC,
      'QV/references/_共享内核/审核合规红线参考.md',
      'QV/references/_共享内核/去AI味规范.md',
    ],
    toolsAllow: [
      'read_skill',
      'read_file',
      'save_output',
      'write_file',
      'str_replace',
      'get_source_manifest',
      'read_source_chunks',
      'get_project_status',
      'list_dir',
      'glob',
      'ask_user',
    ],
    toolsDeny: [...COMIC_DENY_TOOLS],
    reads: ['outputs/01_策划部/01_立项/', 'outputs/02_编辑部/00_原文/'],
    writes: ['outputs/02_编辑部/00_原文/{原文名}-第N话-改文.md'],
    advanceOn: ['save_output'],
    exitCheck: '每一话都有 {原文名}-第N话-改文.md；入库原文和切片未改；一行一页，不是一句一页',
  }),
  makeStep('comic_assets', '视觉部', '资产提取', 'comic_page_prompts', {
    skills: [COMIC_IMAGE_GROUP_ENTRY, 'QV/references/4-视觉部/资产组/SKILL.md'],
    toolsAllow: ['read_skill', 'read_file', 'write_assets', 'delete_asset', 'get_project_status', 'list_dir', 'glob'],
    toolsDeny: [...COMIC_ASSETS_DENY],
    reads: ['outputs/02_编辑部/00_原文/', 'outputs/01_策划部/01_立项/'],
    writes: ['outputs/04_视觉部/01_共用资产/'],
    advanceOn: ['write_assets'],
    exitCheck: '资产≥1 且每条 imagePrompt 非空；不写音色表、不跑资产审核',
  }),
  makeStep('comic_page_prompts', '视觉部', '画面提示词', 'comic_page_images', {
    skills: [COMIC_IMAGE_GROUP_ENTRY, COMIC_PAGE_PROMPT_DOC],
    toolsAllow: ['read_skill', 'read_file', 'write_shots', 'update_shot', 'get_project_status', 'list_dir', 'glob'],
    toolsDeny: [...COMIC_ASSETS_DENY],
    reads: ['outputs/02_编辑部/00_原文/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/03_漫画制作/02_页面提示词/'],
    advanceOn: ['write_shots', 'update_shot'],
    exitCheck: 'write_shots/update_shot：每段改文一页，每页已写画面提示词',
  }),
  makeStep('comic_page_images', '视觉部', '页面画面批量', 'handoff_edit', {
    toolsAllow: ['gen_shot_grid', 'batch_generate', 'get_project_status', 'list_shots'],
    toolsDeny: ['gen_shot_video', 'export_jianying', 'run_terminal'],
    advanceOn: ['batch_generate', 'gen_shot_grid'],
    exitCheck: '任务范围内每页：gridKey 已出图，或达逐项重试上限被登记待补',
  }),
  lib('handoff_edit'),
];

const ECOM_LIST: PipelineStep[] = [
  makeStep('ecom_brief', '广告部', '卖点 Brief 与带货脚本', 'ecom_storyboard', {
    skills: [
      ECOM_ENTRY,
      'QV/references/6-广告部/电商带货/卖点Brief与选题.md',
      'QV/references/6-广告部/电商带货/带货脚本框架.md',
    ],
    toolsAllow: ['read_skill', 'read_file', 'save_output', 'write_file', 'list_dir', 'glob', 'ask_user'],
    toolsDeny: [...ECOM_DENY_TOOLS],
    reads: ['outputs/02_编辑部/00_原文/', 'outputs/01_策划部/01_立项/'],
    writes: ['outputs/06_广告部/01_Brief/', 'outputs/06_广告部/02_广告脚本/'],
    advanceOn: ['save_output', 'write_file'],
    exitCheck: '同一回合写完 Brief 和带货脚本：产品事实可定位；一条片子一个主意，口播与画面任务同因',
  }),
  makeStep('ecom_storyboard', '广告部', '商品资产、分镜与视频提示词', 'handoff_edit', {
    skills: [
      ECOM_ENTRY,
      'QV/references/6-广告部/电商带货/UGC与口播分镜.md',
      'QV/references/6-广告部/电商带货/带货视频提示词.md',
    ],
    toolsAllow: [
      'read_skill',
      'list_skills',
      'read_file',
      'write_assets',
      'write_voice_profiles',
      'write_shots',
      'update_shot',
      'commit_ecom_draft',
      'spawn_agent',
      'wait_agent',
      'list_agents',
      'send_message',
      'followup_task',
      'interrupt_agent',
      'get_project_status',
      'list_dir',
      'glob',
    ],
    toolsDeny: [...ECOM_DENY_TOOLS],
    reads: ['outputs/06_广告部/02_广告脚本/', 'outputs/06_广告部/03_商品资产/'],
    writes: ['outputs/06_广告部/03_商品资产/', 'outputs/06_广告部/04_广告分镜/', 'outputs/06_广告部/05_视频提示词/'],
    advanceOn: ['write_shots', 'update_shot', 'commit_ecom_draft'],
    exitCheck: '多产品时每审过一份立刻 commit_ecom_draft 进生成区；全部产品的口播/任务/资产引用/content 齐才结束',
  }),
  lib('handoff_edit'),
];

const STORYBOARD_BUNDLE: PipelineStep = makeStep('storyboard_bundle', '视觉部', '整份视觉产出', 'handoff_edit', {
  toolsAllow: ['read_file', 'write_shots_bulk', 'audit_asset_refs', 'get_project_status', 'get_work_manifest'],
  toolsDeny: [...PIPELINE_DENY_TOOLS],
  reads: ['outputs/02_编辑部/04_剧本/', 'outputs/04_视觉部/01_共用资产/'],
  writes: ['outputs/04_视觉部/02_漫剧制作/'],
  advanceOn: ['write_shots_bulk'],
  advanceRequires: ['audit_asset_refs'],
  exitCheck:
    '分集方案中每一集每镜均由整份产出一次写入，必填字段按当前员工 delivery 与字段映射非空；audit_asset_refs 通过（每镜 content 的 @资产名与资产库 name 逐字一致）',
});

/** The bundle step: one employee template's whole visual output in one write. */
export function storyboardBundleStep(next?: string): PipelineStep {
  return copyStep(STORYBOARD_BUNDLE, next);
}

const NARRATION_PREPARE: PipelineStep = makeStep('narration_prepare', '系统', '解说时间轴装箱', 'narration_assets', {
  exitCheck: '字幕时间轴与 skeletal shots 已在提交立项时生成并通过连续性校验',
});

/** The narration line's first stage. */
export function narrationPrepareStep(): PipelineStep {
  return copyStep(NARRATION_PREPARE);
}

/** The narration assets stage, for works whose assets the user brings (owned) or the pipeline extracts. */
export function narrationAssetsStep(owned: boolean): PipelineStep {
  const common = {
    reads: ['outputs/02_编辑部/05_解说分镜/', 'outputs/01_策划部/01_立项/'],
    writes: ['outputs/04_视觉部/01_共用资产/'],
  };
  if (owned) {
    return makeStep('narration_assets', '视觉部', '解说资产事实与视觉设计', 'narration_prompt_bundle', {
      ...common,
      skills: ['QV/references/2-编辑部/解说产线/SKILL.md', 'QV/references/4-视觉部/资产组/资产补提取.md'],
      toolsAllow: [
        'read_skill',
        'read_file',
        'append_new_assets',
        'write_voice_profiles',
        'get_project_status',
        'get_work_manifest',
      ],
      toolsDeny: ['write_assets', 'delete_asset', 'delete_voice_profile', 'import_shots', ...PIPELINE_DENY_TOOLS],
      advanceOn: ['append_new_assets'],
      exitCheck: '已有资产卡；append_new_assets 已调用；禁止 write_assets 覆盖；空音色只填空',
    });
  }
  return makeStep('narration_assets', '视觉部', '解说资产事实与视觉设计', 'narration_prompt_bundle', {
    ...common,
    skills: ['QV/references/2-编辑部/解说产线/SKILL.md', 'QV/references/4-视觉部/资产组/SKILL.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'write_assets',
      'write_voice_profiles',
      'delete_asset',
      'delete_voice_profile',
      'get_project_status',
      'get_work_manifest',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    advanceOn: ['write_assets'],
    exitCheck: '资产≥1 且每条 imagePrompt 非空；旁白叙述者 / 画外音按资产组规范决定是否入音色表',
  });
}

const NARRATION_PROMPT_BUNDLE: PipelineStep = makeStep(
  'narration_prompt_bundle',
  '视觉部',
  '解说提示词整份产出',
  'handoff_edit',
  {
    skills: ['QV/references/2-编辑部/解说产线/SKILL.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'write_narration_shots',
      'audit_asset_refs',
      'get_project_status',
      'get_work_manifest',
    ],
    toolsDeny: [...PIPELINE_DENY_TOOLS],
    reads: ['outputs/02_编辑部/05_解说分镜/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/02_漫剧制作/'],
    advanceOn: ['write_narration_shots'],
    advanceRequires: ['audit_asset_refs'],
    exitCheck:
      '全部镜头由 write_narration_shots 分批写入后 gridPrompt / content 按员工 delivery 全部非空，时间窗、cueIds、旁白与顺序保持锁定；audit_asset_refs 通过',
  },
);

/** The narration line's prompt stage. */
export function narrationPromptBundleStep(): PipelineStep {
  return copyStep(NARRATION_PROMPT_BUNDLE);
}

/** The voice-fill stage of works whose assets the user brings; `next` follows it. */
export function assetsVoiceFillStep(next: string): PipelineStep {
  return makeStep('assets_voice_fill', '视觉部', '补音色与差集补卡', next, {
    skills: ['QV/references/4-视觉部/资产组/资产补提取.md'],
    toolsAllow: [
      'read_skill',
      'read_file',
      'write_voice_profiles',
      'append_new_assets',
      'get_project_status',
      'get_work_manifest',
    ],
    toolsDeny: ['write_assets', 'delete_asset', 'delete_voice_profile', 'import_shots', ...PIPELINE_DENY_TOOLS],
    reads: ['outputs/02_编辑部/04_剧本/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/01_共用资产/'],
    advanceOn: ['write_voice_profiles'],
    advanceRequires: ['append_new_assets'],
    exitCheck: '每个 type=character 的卡，voiceProfile 或 project.voiceProfiles 对应条目至少一处非空；画外音/OS/旁白/群演按现规范可单独入表',
  });
}

/** The comic assets stage of works whose assets the user brings; `next` follows it. */
export function comicOwnedAssetsStep(next: string): PipelineStep {
  return makeStep('comic_assets', '视觉部', '差集补卡', next, {
    skills: [COMIC_IMAGE_GROUP_ENTRY, 'QV/references/4-视觉部/资产组/资产补提取.md'],
    toolsAllow: ['read_skill', 'read_file', 'append_new_assets', 'get_project_status', 'list_dir', 'glob'],
    toolsDeny: [
      'write_assets',
      'delete_asset',
      'write_voice_profiles',
      'delete_voice_profile',
      ...MEDIA_TOOLS,
      'write_story_plan',
      'audit_pages',
      'review_gate',
      'export_jianying',
      'run_terminal',
    ],
    reads: ['outputs/02_编辑部/00_原文/', 'outputs/04_视觉部/01_共用资产/'],
    writes: ['outputs/04_视觉部/01_共用资产/'],
    advanceOn: ['append_new_assets'],
    exitCheck: '已有资产卡；append_new_assets 已调用；禁止 write_assets 覆盖已有卡；不写音色表',
  });
}

/** The integrity check: every `next` names a stage of the table, and a branching table holds every branch target. */
export function checkStepTable(steps: StepList, name: string): void {
  const ids = steps.map((s) => s.id);
  const idSet = new Set(ids);
  let branches = false;
  for (const s of steps) {
    if (s.next === 'branch') {
      branches = true;
      continue;
    }
    if ((s.id === 'handoff_edit' || s.id === 'failed') && s.next === s.id) continue;
    if (!s.next) {
      throw new Error(
        `【步骤表完整性】${name} 的 step「${s.id}」缺少 next 字段：链路无法推进，会让 getStepDef 找不到下一阶段而静默卡死。`,
      );
    }
    if (!idSet.has(s.next)) {
      throw new Error(
        `【步骤表完整性】${name} 的 step「${s.id}」的 next 指向「${s.next}」，但该阶段不在本表内。（本表阶段：${ids.join(', ')}）这会让 getStepDef('${s.next}') 返回 undefined，流水线在此阶段后静默卡死——请把「${s.next}」补进本表或修正 next。`,
      );
    }
  }
  if (branches) {
    const missing = BRANCH_TARGETS.filter((t) => !idSet.has(t));
    if (missing.length > 0) {
      throw new Error(
        `【步骤表完整性】${name} 含 next='branch' 的分流步骤，但 branch 的合法去向阶段缺失：${missing.join(', ')}。（branch 由 decideBranchStage / stageBySourceKind 分流到 script_adapt / assets_extract / synced，缺失阶段会让分流落点 getStepDef 返回 undefined 卡死——请把缺失阶段补进本表。）`,
      );
    }
  }
}

/** Copies the steps, appends the library's `handoff_edit` and `failed` when missing, and checks the table. */
export function completeSteps(steps: StepList, name: string): PipelineStep[] {
  const out = copySteps(steps);
  if (!out.some((s) => s.id === 'handoff_edit')) out.push(lib('handoff_edit'));
  if (!out.some((s) => s.id === 'failed')) out.push(lib('failed'));
  checkStepTable(out, name);
  return out;
}

checkStepTable(COMIC_LIST, 'COMIC_STEPS');
checkStepTable(ECOM_LIST, 'ECOM_STEPS');

/** The comic line; no `failed` step. */
export const COMIC_STEPS: StepList = deepFreeze(COMIC_LIST);

/** The e-commerce line; no `failed` step. */
export const ECOM_STEPS: StepList = deepFreeze(ECOM_LIST);

const BUNDLE_LIST: PipelineStep[] = [
  lib('episode_plan', 'script_adapt'),
  lib('script_adapt'),
  lib('assets_extract', 'storyboard_bundle'),
  storyboardBundleStep(),
  lib('handoff_edit'),
  lib('failed'),
];
checkStepTable(BUNDLE_LIST, 'PALVO_BUNDLE_STEPS');

/** The default 漫剧 table. */
export const PALVO_BUNDLE_STEPS: StepList = deepFreeze(BUNDLE_LIST);

/** The narration table of works whose assets the pipeline extracts. */
export const PALVO_NARRATION_STEPS: StepList = deepFreeze(
  completeSteps([narrationPrepareStep(), narrationAssetsStep(false), narrationPromptBundleStep()], 'PALVO_NARRATION_STEPS'),
);

/** A copy of a library step, optionally with another `next`. */
export function libraryStep(id: KnownPipelineStage, next?: string): PipelineStep {
  return lib(id, next);
}
