// The fixed task list of each product line, the rule that seeds it when the
// user asks for the whole flow, its synchronisation with the pipeline stage
// of the work, and the recovery of pipeline state stored in a work.
import { stageAlias } from '@/pipeline/stepSelection';
import type { PipelineStateLike } from '@/pipeline/types';
import type { TodoItem } from '../subagents/todos';

export type LineKey = 'palvo' | 'comic' | 'ecom';
export const LINE_LABELS: Readonly<Record<LineKey, string>> = { palvo: '漫剧产线', comic: '漫画产线', ecom: '电商产线' };

const SCRIPT_ITEM = '小说才整理分集并写成剧本（已是剧本则跳过）';
const PALVO_SHOTS = '对每一集写出分镜与视频提示词（write_shots_bulk）';
const LISTS = {
  palvoStandard: [SCRIPT_ITEM, '提取角色 / 场景 / 道具与音色（write_assets）', PALVO_SHOTS, '生成区出图出片（手动）'],
  palvoOwned: [SCRIPT_ITEM, '补音色与差集补卡（write_voice_profiles 只填空；append_new_assets 只追加库外名字）', PALVO_SHOTS, '生成区出图出片（手动）'],
  comic: ['初始化工作区 + 立项', '原文改文（违禁/去同质/可选改名，一行一页）', '提取角色 / 场景 / 道具（write_assets）', '画面提示词（每段一页 gridPrompt）', '页面出图（受花钱闸）', '改稿定稿'],
  ecom: ['同一回合写完卖点 Brief 和带货脚本', '同一回合写完商品资产、分镜和视频提示词', '生成区出片（手动）'],
};
const COMIC_OWNED_ASSETS = '差集补卡（append_new_assets，禁止覆盖已有卡）';

function narrationTexts(owned: boolean): string[] {
  return [
    '字幕接入与镜头时间窗锁定（软件完成）',
    owned ? '补旁白音色与缺失资产（append_new_assets）' : '提取角色 / 场景 / 道具与旁白音色（write_assets）',
    '按锁定镜头整份写提示词并校验资产引用（write_narration_shots）',
    '生成区出图出片与剪映导出（手动）',
  ];
}

function lineTexts(line: LineKey, owned: boolean, narration: boolean): string[] {
  if (line === 'ecom') return LISTS.ecom;
  if (line === 'comic') return owned ? LISTS.comic.map((t, i) => (i === 2 ? COMIC_OWNED_ASSETS : t)) : LISTS.comic;
  if (narration) return narrationTexts(owned);
  return owned ? LISTS.palvoOwned : LISTS.palvoStandard;
}

/** A line's task list: the first item in progress, the others pending. */
export function lineTaskList(line: LineKey, assetSource?: string, sourceKind?: string): TodoItem[] {
  const owned = assetSource === 'user_owned' && line !== 'ecom';
  const narration = line === 'palvo' && sourceKind === 'narration';
  return lineTexts(line, owned, narration).map((content, i) => ({ id: `${line}-${i + 1}`, content, status: i === 0 ? 'in_progress' : 'pending' }));
}

export const SEED_PATTERN = /(一键|全自动|完整流程|全流程|走.*流程|启动.*产线|从零(?:开始)?(?:做|写|创作|制作)|开工|任务启动|一条龙|(?:开始|启动).*(?:制作|创作|生产)全(?:流程|部)?)/i;

/** True when a user message asks for the whole flow and no task item is unfinished. */
export function shouldSeedTaskList(message: string, hasUnfinished: boolean): boolean {
  const t = String(message ?? '').trim();
  return !hasUnfinished && t !== '' && SEED_PATTERN.test(t);
}

type StageMap = { index: Record<string, number>; done: number };
const map = (groups: [string[], number][], done: number): StageMap => {
  const index: Record<string, number> = {};
  for (const [stages, i] of groups) for (const s of stages) index[s] = i;
  return { index, done };
};
const MAPS = {
  palvoStandard: map(
    [
      [['raw_saved', 'episode_plan', 'script_adapt', 'spec_locked', 'plan_locked'], 0],
      [['assets_extract', 'assets_review'], 1],
      [['storyboard_bundle', 'storyboard_breakdown', 'storyboard_review', 'image_prompt', 'image_prompt_review', 'video_prompt', 'video_prompt_review', 'synced'], 2],
    ],
    3,
  ),
  palvoOwned: map(
    [
      [['raw_saved', 'episode_plan', 'script_adapt'], 0],
      [['assets_voice_fill'], 1],
      [['storyboard_bundle', 'synced'], 2],
    ],
    3,
  ),
  palvoNarration: map([[['narration_prepare'], 0], [['narration_assets'], 1], [['narration_prompt_bundle'], 2]], 3),
  comic: map([[['comic_source_rewrite'], 1], [['comic_assets'], 2], [['comic_page_prompts'], 3], [['comic_page_images'], 4]], 5),
  ecom: map([[['ecom_brief', 'ecom_script'], 0], [['ecom_assets', 'ecom_storyboard', 'ecom_video_prompt'], 1]], 2),
};

const LINE_ID = /^(palvo|comic|ecom)-\d+$/;

/** The list brought in line with the pipeline's stage; null when nothing changed or the list is not a line's. */
export function syncTaskList(items: TodoItem[], state: PipelineStateLike | null | undefined): TodoItem[] | null {
  if (!state || items.length === 0) return null;
  const first = LINE_ID.exec(items[0]!.id);
  if (!first) return null;
  const line = first[1] as LineKey;
  for (const it of items) if (!it.id.startsWith(`${line}-`)) return null;
  const stage = state.stage ?? '';
  const failed = state.failedStage ?? '';
  const narration =
    line === 'palvo' &&
    (stage.startsWith('narration_') ||
      failed.startsWith('narration_') ||
      (state.narrationState !== undefined && state.narrationState !== null) ||
      (state.steps ?? []).some((s) => s?.id === 'narration_assets') ||
      items.some((i) => i.content.includes('write_narration_shots')));
  const owned = state.assetSource === 'user_owned' && line !== 'ecom';
  const m = line === 'ecom' ? MAPS.ecom : line === 'comic' ? MAPS.comic : narration ? MAPS.palvoNarration : owned ? MAPS.palvoOwned : MAPS.palvoStandard;
  const editing = stage === 'handoff_edit' || state.mode === 'edit';
  const current = stageAlias(stage === 'failed' ? failed : stage);
  const position = editing ? m.done : Object.hasOwn(m.index, current) ? m.index[current] : undefined;
  if (position === undefined) return null;
  const texts = narration ? narrationTexts(owned) : null;
  let changed = false;
  const out = items.map((it, i): TodoItem => {
    let status = it.status;
    if (i < position) status = 'completed';
    else if (i === position && !editing) status = 'in_progress';
    else if (status === 'in_progress') status = 'pending';
    const content = texts && texts[i] !== undefined ? texts[i]! : it.content;
    if (status !== it.status || content !== it.content) changed = true;
    return { ...it, content, status };
  });
  return changed ? out : null;
}

// ---- pipeline state stored in a work ----

export const isBrokenState = (s: PipelineStateLike | null | undefined): boolean => Boolean(s && s.mode === 'edit' && s.stage === 'failed' && s.failedStage === 'failed');

/** A copy for edit use: none for a missing or failed state; otherwise its mode set for resuming and its failure removed. */
export function editCopy(s: PipelineStateLike | null | undefined): PipelineStateLike | null {
  if (!s || s.stage === 'failed') return null;
  const copy = structuredClone(s);
  if (s.stage === 'handoff_edit') copy.mode = 'edit';
  else if (s.mode !== 'import' && s.mode !== 'greenfield') copy.mode = 'import';
  delete copy.failedStage;
  delete copy.error;
  return copy;
}

export function storePipelineState(work: Record<string, unknown>, s: PipelineStateLike | null | undefined): void {
  if (s) work.pipelineMeta = structuredClone(s);
  else delete work.pipelineMeta;
}

export function readPipelineState(work: Record<string, unknown> | null | undefined): PipelineStateLike | null {
  const v = work?.pipelineMeta;
  return v && typeof v === 'object' && !Array.isArray(v) ? (structuredClone(v) as PipelineStateLike) : null;
}

/** The state a conversation should continue with, and whether it was taken from the work. */
export function recoverPipelineState(
  own: PipelineStateLike | null | undefined,
  work: Record<string, unknown> | null | undefined,
): { state: PipelineStateLike | null; fromWork: boolean } {
  const stored = readPipelineState(work);
  if (!own || own.mode === 'off') {
    if (!stored || stored.mode === 'off' || stored.mode === 'edit' || stored.stage === 'handoff_edit') return { state: own ? structuredClone(own) : null, fromWork: false };
    return { state: editCopy(stored) ?? structuredClone(stored), fromWork: true };
  }
  if (isBrokenState(own)) {
    const copy = editCopy(stored);
    if (copy) return { state: copy, fromWork: true };
  }
  return { state: structuredClone(own), fromWork: false };
}
