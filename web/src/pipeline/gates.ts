// The pipeline's checks before a tool call: the stage's allow- and deny-list,
// the shot field gates, the ban on probing the skill tree, and the rule that
// a stage's required documents are read before it writes. Each check passes
// or raises the rule, in Chinese, addressed to the model. Also the two guards
// the media tools run before spending money, and the comic image group's
// constants.
import { errorText } from '@/host';
import { isObject, type Obj } from '@/shell/values';
import type { LinedWork } from '@/records/projectRecord';
import { BLOCKING_PAGE_CODES, type ComicWorkLike, validateComicPages } from './comicPages';
import { isComicWork } from './failures';
import { type EmployeeStage, stageFieldGate } from './fieldGate';
import { comicStageAlias, getStepDef, stepSkillDocs } from './stepSelection';
import { COMIC_IMAGE_GROUP_ENTRY, type PipelineStageId, type PipelineStep, type StepList } from './steps';
import type { PipelineMeta } from './types';
import { type WorkPlan, planComic, planProductType } from '@/records/workPlan';

export {
  COMIC_IMAGE_GROUP_DIR,
  COMIC_IMAGE_GROUP_ENTRY,
  COMIC_PAGE_PROMPT_DOC,
  COMIC_REWRITE_DOC,
} from './steps';

/** Tools any stage with an allow-list may call too, unless its deny-list names them. */
export const STAGE_BASE_TOOLS: readonly string[] = [
  'list_skills',
  'get_project_status',
  'get_run_log',
  'get_work_manifest',
  'web_search',
  'ask_user',
  'review_gate',
  'list_dir',
  'glob',
  'grep',
  'update_todos',
  'save_memory',
  'run_temp_script',
  'delete_file',
  'tool',
  'function',
];

export const WRITING_TOOLS: readonly string[] = [
  'save_output',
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
];

export const FILE_WRITING_TOOLS: readonly string[] = ['save_output', 'write_file', 'str_replace'];

/** Stages that create text from nothing before any source exists. */
export const SOURCELESS_STAGES: readonly string[] = ['episode_plan', 'comic_source_rewrite'];
const SOURCELESS_PALVO_ENTRY = 'QV/references/产线/漫剧/SKILL.md';
const SOURCELESS_SHARED_DOCS: readonly string[] = [
  'QV/references/2-编辑部/SKILL.md',
  'QV/references/_共享内核/存档与输出规范.md',
];

/** Fragments of `read_skill` paths that a 漫剧 pipeline may not probe. */
export const PROBING_FRAGMENTS: readonly string[] = [
  'QV/references/0-导航',
  'QV/references/3-审核部',
  '爆款创作',
  '爆款逆向',
  '民间故事',
  '海外小说',
  '00-章节解析',
  '04-质量评审',
  '资产设计审核',
  'QV/references/6-广告部',
  'QV/references/4-视觉部/图片组',
];

/** The employee stage whose shot field rules apply to a pipeline stage. */
export const FIELD_RULE_STAGES: Readonly<Record<string, EmployeeStage>> = Object.freeze({
  storyboard_breakdown: 'storyboard_prompt',
  storyboard_review: 'storyboard_review',
  image_prompt: 'image_prompt',
  image_prompt_review: 'image_review',
  video_prompt: 'video_prompt',
  video_prompt_review: 'video_review',
});

/** The only shot fields the comic page-prompt stage may write. */
export const COMIC_PAGE_FIELDS: readonly string[] = [
  'epIndex',
  'pageStructure',
  'readingOrder',
  'bubbles',
  'refIds',
  'pageNarrativeFunction',
  'pageHook',
  'pageSourceRanges',
  'gridPrompt',
];

export const DEFAULT_COMIC_SKILL_PACK = 'manhh';
const COMIC_PAGE_EMPLOYEES: Readonly<Record<string, string>> = Object.freeze({
  manhh: 'comic-grid-panels',
  tiaoman: 'tiaoman-webtoon',
});

/** The plan's comic skill pack: `comic.skillPackId`, else "manhh". */
export function comicSkillPackOf(plan: WorkPlan | null | undefined): string {
  const id = planComic(plan)?.skillPackId;
  return typeof id === 'string' && id ? id : DEFAULT_COMIC_SKILL_PACK;
}

/** The page employee the plan dialog preselects for a comic pack. */
export function defaultComicPageEmployee(pack?: string | null): string {
  return pack && Object.hasOwn(COMIC_PAGE_EMPLOYEES, pack) ? COMIC_PAGE_EMPLOYEES[pack]! : 'comic-grid-panels';
}

/** Words that make a user message ask for generation. */
export const GENERATION_WORDS: readonly string[] = [
  '出图',
  '出片',
  '生成图',
  '生成画面',
  '生成视频',
  '出视频',
  '画面生成',
  '视频生成',
  '批量生成',
  '补图',
  '重新生成图',
  '重出图',
  '生成分镜图',
  '生成资产图',
  '渲染',
];

type Pipeline = Pick<PipelineMeta, 'stage' | 'steps' | 'mode'> & Partial<PipelineMeta>;

function activeMode(p: Pipeline): boolean {
  return p.mode !== 'off' && p.mode !== 'edit';
}

function isAllowed(step: PipelineStep, tool: string): boolean {
  if (step.toolsDeny.includes(tool)) return false;
  return step.toolsAllow.length === 0 || step.toolsAllow.includes(tool) || STAGE_BASE_TOOLS.includes(tool);
}

/** The tools a stage may call; empty for a stage without an allow-list (it allows all but its deny-list). */
export function stageAllowedTools(step: PipelineStep): string[] {
  if (step.toolsAllow.length === 0) return [];
  const out: string[] = [];
  for (const t of [...step.toolsAllow, ...STAGE_BASE_TOOLS]) {
    if (!out.includes(t) && !step.toolsDeny.includes(t)) out.push(t);
  }
  return out;
}

/** The writing tools the first stage allows and the second does not. */
export function toolsLostOnSwitch(fromStage: PipelineStageId, toStage: PipelineStageId, steps?: StepList | null): string[] {
  const from = getStepDef(fromStage, steps);
  const to = getStepDef(toStage, steps);
  if (!from || !to) return [];
  return WRITING_TOOLS.filter((t) => isAllowed(from, t) && !isAllowed(to, t));
}

/** The stage's allow- and deny-list; runs in every mode but "off". */
export function checkStageTools(pipeline: Pipeline, toolName: string): void {
  if (pipeline.mode === 'off') return;
  const step = getStepDef(pipeline.stage, pipeline.steps);
  if (!step) return;
  const allowed = stageAllowedTools(step);
  if (step.toolsDeny.includes(toolName)) {
    throw new Error(
      '【流水线·' +
        step.label +
        '】当前阶段禁止调用 ' +
        toolName +
        '；只允许：' +
        (allowed.length === 0 ? '（系统阶段）' : allowed.join(', ')),
    );
  }
  if (step.toolsAllow.length > 0 && !step.toolsAllow.includes(toolName) && !STAGE_BASE_TOOLS.includes(toolName)) {
    throw new Error('【流水线·' + step.label + '】当前阶段不允许调用 ' + toolName + '；只允许：' + allowed.join(', '));
  }
}

function normalizeSkillPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/^\/+/, '').trim();
}

function isRootSkillMenu(path: string): boolean {
  return path === 'QV/SKILL.md' || path.endsWith('/QV/SKILL.md');
}

/** The ban on probing the skill tree with `read_skill` in a 漫剧 pipeline. */
export function checkSkillProbe(pipeline: Pipeline, args: unknown, plan: WorkPlan | null | undefined): void {
  if (!activeMode(pipeline)) return;
  const step = getStepDef(pipeline.stage, pipeline.steps);
  if (!step || step.toolsAllow.length === 0 || !step.toolsAllow.includes('read_skill')) return;
  const line = planProductType(plan);
  if (line !== '' && line !== 'palvo') return;
  const a = isObject(args) ? args : {};
  const raw = typeof a.path === 'string' && a.path.trim() ? a.path : typeof a.skillPath === 'string' ? a.skillPath : '';
  const path = raw.trim();
  if (!path) return;
  const normalized = normalizeSkillPath(path);
  if (isRootSkillMenu(path) || isRootSkillMenu(normalized)) {
    throw new Error('【流水线】禁止 read_skill 根技能菜单探路，只读本阶段【必须先 read_skill】列出的文档');
  }
  const fragment = PROBING_FRAGMENTS.find((f) => normalized.includes(f));
  if (fragment) throw new Error('【流水线】禁止 read_skill 探路「' + fragment + '」。只读本阶段必读文档。');
}

/** The documents a stage requires before a writing tool runs. */
export function requiredReadsFor(
  pipeline: Pipeline,
  toolName: string,
  plan: WorkPlan | null | undefined,
): string[] {
  if (SOURCELESS_STAGES.includes(pipeline.stage) && FILE_WRITING_TOOLS.includes(toolName)) {
    const entry = pipeline.stage === 'comic_source_rewrite' ? COMIC_IMAGE_GROUP_ENTRY : SOURCELESS_PALVO_ENTRY;
    return [entry, ...SOURCELESS_SHARED_DOCS];
  }
  return stepSkillDocs(pipeline.stage, plan, pipeline.steps);
}

function counts(read: string, doc: string): boolean {
  return read === doc || read.endsWith('/' + doc) || doc.endsWith('/' + read);
}

/** A writing tool runs only after the stage's required documents were read whole. */
export function checkRequiredReads(
  pipeline: Pipeline,
  toolName: string,
  readSkillPaths: readonly string[],
  plan: WorkPlan | null | undefined,
): void {
  if (!activeMode(pipeline) || !WRITING_TOOLS.includes(toolName)) return;
  const required = requiredReadsFor(pipeline, toolName, plan);
  if (required.length === 0) return;
  const read = readSkillPaths.map(normalizeSkillPath);
  const missing = required.filter((doc) => !read.some((r) => counts(r, doc)));
  if (missing.length === 0) return;
  const label = getStepDef(pipeline.stage, pipeline.steps)?.label ?? pipeline.stage;
  throw new Error(
    '【流水线·' + label + '】必须先 read_skill 读完本阶段必读文档后，才能调用 ' + toolName + ' 产出。缺少：' + missing.join('、'),
  );
}

// The objects a write hands over: each element of `shots` for write_shots, the
// `patch` of update_shot; with the path the messages name.
function writtenObjects(toolName: string, args: Obj): { path: string; value: unknown }[] {
  if (toolName === 'write_shots') {
    return Array.isArray(args.shots) ? args.shots.map((value, i) => ({ path: `shots[${i}]`, value })) : [];
  }
  if (toolName === 'update_shot' && 'patch' in args) return [{ path: 'patch', value: args.patch }];
  return [];
}

function keyListError(prefix: string, path: string, keys: string[], tail = ''): Error {
  return new Error(prefix + path + ' 本阶段禁止写入：' + keys.join(', ') + tail);
}

const COMIC_GATE = '【漫画流水线字段门】';
const ECOM_GATE = '【电商流水线字段门】';

/** The shot field gates of the stage. */
export function checkFieldGates(pipeline: Pipeline, toolName: string, args: unknown): void {
  if (!activeMode(pipeline) || !isObject(args)) return;
  const stage = pipeline.stage;
  const written = writtenObjects(toolName, args);

  const rule = Object.hasOwn(FIELD_RULE_STAGES, stage) ? FIELD_RULE_STAGES[stage] : undefined;
  if (rule) {
    for (const { path, value } of written) {
      try {
        stageFieldGate(rule, 'image-video', value);
      } catch (e) {
        throw new Error('【漫剧流水线字段门】' + path + '：' + errorText(e));
      }
    }
  }

  if (comicStageAlias(stage) === 'comic_page_prompts') {
    for (const { path, value } of written) {
      if (!isObject(value)) continue;
      const extra = Object.keys(value).filter((k) => !COMIC_PAGE_FIELDS.includes(k));
      if (extra.length > 0) throw keyListError(COMIC_GATE, path, extra);
    }
  }

  if (toolName === 'batch_generate') {
    const scope = args.scope;
    if (stage === 'comic_asset_images' && scope !== 'missing_asset_images') {
      throw new Error(COMIC_GATE + '资产设定图批量阶段只允许 batch_generate(scope=missing_asset_images)');
    }
    if (stage === 'comic_page_images' && scope !== 'missing_grids') {
      throw new Error(COMIC_GATE + '页面画面批量阶段只允许 batch_generate(scope=missing_grids)');
    }
  }

  if (stage === 'ecom_storyboard') {
    for (const { path, value } of written) {
      if (isObject(value) && Object.hasOwn(value, 'gridPrompt')) throw keyListError(ECOM_GATE, path, ['gridPrompt'], '。');
    }
    if (toolName === 'write_shots') {
      for (const { path, value } of written) {
        if (!isObject(value) || typeof value.content !== 'string' || value.content.trim() === '') {
          throw new Error(ECOM_GATE + path + ' 必须同时写入 content，禁止只落盘分镜结构。');
        }
      }
    }
  }

  if (stage === 'ecom_video_prompt' && toolName === 'update_shot') {
    for (const { path, value } of written) {
      if (!isObject(value)) continue;
      const extra = Object.keys(value).filter((k) => k !== 'content');
      if (extra.length > 0) throw keyListError(ECOM_GATE, path, extra);
    }
  }
}

/**
 * The four pipeline checks in their order: stage tools, field gates, skill
 * probe (only for `read_skill`), required reads. The first failure blocks.
 */
export function runPipelineGates(
  pipeline: Pipeline,
  toolName: string,
  args: unknown,
  readSkillPaths: readonly string[],
  plan: WorkPlan | null | undefined,
): void {
  checkStageTools(pipeline, toolName);
  checkFieldGates(pipeline, toolName, args);
  if (toolName === 'read_skill') checkSkillProbe(pipeline, args, plan);
  checkRequiredReads(pipeline, toolName, readSkillPaths, plan);
}

/** What the media tools know of their conversation. */
export interface GenerationToolContext {
  mode?: string | null;
  latestUserMessage?: string | null;
}

/**
 * In edit mode, generation runs only when the latest user message asks for it.
 * The agent's generation tools call it; without a known message nothing is stopped.
 */
export function guardEditModeGeneration(context: GenerationToolContext, actionLabel: string): void {
  if (context.mode !== 'edit') return;
  const message = context.latestUserMessage;
  if (typeof message !== 'string' || message === '') return;
  if (GENERATION_WORDS.some((w) => message.includes(w))) return;
  throw new Error(
    '已停止' +
      actionLabel +
      '：当前是改稿模式，最近一条指令未包含明确的出图/出片要求。若你只是要重写/修改图片或视频提示词，我应改文本字段（gridPrompt/content）而不是出图；如果确实要生成图片/视频，请在消息里明确说「出图」「生成图片」「出片」等，或在生成区手动触发。',
  );
}

const SHOWN_PAGE_ISSUES = 5;

/** A comic work generates nothing while its pages hold value errors. */
export function guardComicPageData(
  work: (ComicWorkLike & LinedWork) | null | undefined,
  actionLabel: string,
): void {
  if (!work || !isComicWork(work)) return;
  const blocking = validateComicPages(work).issues.filter((i) => BLOCKING_PAGE_CODES.includes(i.code));
  if (blocking.length === 0) return;
  const n = blocking.length;
  const lines = ['已停止' + actionLabel + '：本项目有 ' + n + ' 项分页数据违规，照此出图会基于脏数据产生真实费用。'];
  for (const issue of blocking.slice(0, SHOWN_PAGE_ISSUES)) lines.push(issue.path + ': ' + issue.message);
  if (n > SHOWN_PAGE_ISSUES) lines.push('…另有 ' + (n - SHOWN_PAGE_ISSUES) + ' 项');
  lines.push('请按以上字段路径返回画面提示词阶段或在创作区修正，再重试出图。');
  throw new Error(lines.join('\n'));
}
