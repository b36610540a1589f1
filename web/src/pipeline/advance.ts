// When a stage is done and which stage follows: the completion test of each
// stage against the work's data, the advance decision after a run, the
// routing of the branch stages by the work's plan, the stage-entry skips and
// the digest of a finished stage. Pure functions; the runner applies them in
// this order after a run: `narrationAutoSkip`, then `nextStageAfterTool` for
// each result (the first answer wins), then `decideBranchStage`.
import { isObject, type Obj } from '@/shell/values';
import { bubbleLength, BUBBLE_KINDS, MAX_BUBBLE_CHARS } from './comicPages';
import {
  comicStageAlias,
  getStepDef,
  narrationAssetsReady,
  narrationSourceReady,
  stageAlias,
} from './stepSelection';
import type { PipelineStageId, PipelineStep, StepList } from './steps';
import type { GenerationState, NarrationState, PipelineMeta, RunToolResult } from './types';
import { type PlanHolder, type WorkPlan, planAssetSource, planComic, planCreatorType, planEcom, planOf, planProductType } from '@/records/workPlan';
import { productsOf } from './worksSeams';

export const RAW_SAVED_NO_PROJECT_TEXT =
  '流水线停在规划窗占位阶段，但无法读取项目信息（projectId 未匹配）。请关闭并重新打开项目后继续。';
export const EPISODE_PLAN_NO_PROJECT_TEXT =
  '分集规划已完成，但无法读取项目信息（projectId 未匹配），流水线分支路由中止。请关闭并重新打开项目后继续。';
export const DIGEST_SUMMARY_LIMIT = 500;

/** The parts of a work the stage rules read. */
export interface WorkData extends PlanHolder {
  assets?: unknown;
  shots?: unknown;
  episodes?: unknown;
  voiceProfiles?: unknown;
  storyPlan?: unknown;
  /** Paths written in the current stage, added by the runner. */
  outputArtifacts?: unknown;
}

export interface StageDigest {
  stage: PipelineStageId;
  summary: string;
  artifacts: string[];
  at: number;
}

export interface BranchDecision {
  next: PipelineStageId | undefined;
  errorMsg: string;
}

type Pipeline = Pick<PipelineMeta, 'stage' | 'mode'> & Partial<PipelineMeta>;

function filled(v: unknown): boolean {
  return typeof v === 'string' && v.trim() !== '';
}

function nonEmpty(v: unknown): v is unknown[] {
  return Array.isArray(v) && v.length > 0;
}

function objects(v: unknown): Obj[] {
  return Array.isArray(v) ? v.filter(isObject) : [];
}

function visualAssets(work: WorkData): Obj[] {
  return objects(work.assets).filter((a) => a.type !== 'voice');
}

function assetIdSet(work: WorkData): Set<unknown> {
  return new Set(objects(work.assets).map((a) => a.id));
}

function refsAreAssets(refs: unknown, ids: Set<unknown>): boolean {
  return Array.isArray(refs) && refs.every((r) => typeof r === 'string' && ids.has(r.trim()));
}

// The shots of the given episodes; all shots when none are given or none match.
function shotsOfEpisodes(shots: Obj[], episodeIds: ReadonlySet<string> | undefined): Obj[] {
  if (!episodeIds || episodeIds.size === 0) return shots;
  const subset = shots.filter((s) => typeof s.episodeId === 'string' && episodeIds.has(s.episodeId));
  return subset.length > 0 ? subset : shots;
}

function everyShot(work: WorkData, episodeIds: ReadonlySet<string> | undefined, good: (s: Obj) => boolean): boolean {
  const shots = objects(work.shots);
  return shots.length > 0 && shotsOfEpisodes(shots, episodeIds).every(good);
}

function ecomAssetsComplete(work: WorkData): boolean {
  const assets = objects(work.assets);
  if (assets.length === 0) return false;
  const hasPrompt = (type: string): boolean => assets.some((a) => a.type === type && filled(a.imagePrompt));
  if (!hasPrompt('prop') || !hasPrompt('scene')) return false;
  const plan = planOf(work);
  for (const product of productsOf(planEcom(plan))) {
    if (!nonEmpty(product.imageKeys)) continue;
    const name = product.name.trim();
    const ok = assets.some(
      (a) => a.type === 'prop' && typeof a.name === 'string' && a.name.trim() === name && filled(a.imageKey),
    );
    if (!ok) return false;
  }
  if (['talking_head', 'unboxing', 'lifestyle'].includes(planCreatorType(plan)) && !hasPrompt('character')) return false;
  return true;
}

function ecomStoryboardComplete(work: WorkData): boolean {
  if (!ecomAssetsComplete(work)) return false;
  const ids = assetIdSet(work);
  const good = (s: Obj): boolean =>
    filled(s.scriptContent) && filled(s.description) && filled(s.content) && nonEmpty(s.refIds) && refsAreAssets(s.refIds, ids);
  const shots = objects(work.shots);
  const products = productsOf(planEcom(planOf(work)));
  if (products.length >= 2) return products.every((p) => shots.some((s) => s.productId === p.id && good(s)));
  return shots.length > 0 && shots.every(good);
}

function sameRanges(a: unknown, b: unknown): boolean {
  if (!nonEmpty(a) || !nonEmpty(b) || a.length !== b.length) return false;
  return a.every((x, i) => {
    const p = isObject(x) ? x : {};
    const q = isObject(b[i]) ? (b[i] as Obj) : {};
    return p.chunkId === q.chunkId && p.startOffset === q.startOffset && p.endOffset === q.endOffset;
  });
}

function bubbleOk(b: unknown, i: number, panels: number): boolean {
  if (!isObject(b)) return false;
  if (!filled(b.speaker) || !filled(b.text) || !filled(b.placement)) return false;
  if (b.safeArea !== true || b.order !== i + 1) return false;
  if (!Number.isInteger(b.panelIndex) || (b.panelIndex as number) < 1 || (b.panelIndex as number) > panels) return false;
  if (typeof b.kind !== 'string' || !BUBBLE_KINDS.includes(b.kind)) return false;
  if (bubbleLength(b.text as string) > MAX_BUBBLE_CHARS) return false;
  if (b.kind === 'narration' && !['顶部', '底部', '上边缘', '下边缘'].some((w) => (b.placement as string).includes(w))) {
    return false;
  }
  return true;
}

/** Whether page k of an issue is complete against its beat. */
export function comicPageComplete(page: Obj, k: number, beat: unknown, assetIds: Set<unknown>): boolean {
  if ((page.epIndex ?? page.index) !== k + 1) return false;
  const st = isObject(page.pageStructure) ? page.pageStructure : undefined;
  if (!st || !filled(st.layout)) return false;
  const count = st.panelCount;
  if (!Number.isInteger(count) || (count as number) <= 0) return false;
  const n = count as number;
  const panels = st.panels;
  if (!Array.isArray(panels) || panels.length !== n) return false;
  const panelsOk = panels.every(
    (p, j) => isObject(p) && p.index === j + 1 && filled(p.visualDescription) && filled(p.narrativeFunction),
  );
  if (!panelsOk) return false;
  const reading = page.readingOrder;
  if (!Array.isArray(reading) || reading.length !== n || reading.some((v, i) => v !== i + 1)) return false;
  if (!Array.isArray(page.bubbles) || !page.bubbles.every((b, i) => bubbleOk(b, i, n))) return false;
  if (!filled(page.pageNarrativeFunction) || !filled(page.pageHook)) return false;
  if (!sameRanges(page.pageSourceRanges, isObject(beat) ? beat.sourceRanges : undefined)) return false;
  if (!refsAreAssets(page.refIds, assetIds)) return false;
  return filled(page.gridPrompt);
}

function pageOrder(s: Obj): number {
  const v = s.epIndex ?? s.index;
  return typeof v === 'number' && Number.isFinite(v) ? v : Number.POSITIVE_INFINITY;
}

function comicPagePromptsComplete(work: WorkData): boolean {
  const plan = isObject(work.storyPlan) ? work.storyPlan : {};
  const units = objects(plan.units);
  const episodes = objects(work.episodes);
  const shots = objects(work.shots);
  if (plan.unit !== 'issue' || units.length === 0 || episodes.length === 0 || shots.length === 0) return false;
  const ids = assetIdSet(work);
  return units.every((unit) => {
    const episode = episodes.find((e) => e.index === unit.index);
    if (!episode || !nonEmpty(unit.beats)) return false;
    const beats = unit.beats;
    const pages = shots
      .map((s, i) => ({ s, i }))
      .filter((x) => x.s.episodeId === episode.id)
      .sort((a, b) => pageOrder(a.s) - pageOrder(b.s) || a.i - b.i)
      .map((x) => x.s);
    return pages.length === beats.length && pages.every((p, k) => comicPageComplete(p, k, beats[k], ids));
  });
}

function trimmedSet(v: unknown): Set<string> {
  return new Set((Array.isArray(v) ? v : []).filter((x) => typeof x === 'string').map((x: string) => x.trim()));
}

/**
 * Whether a stage's work is done. Without a work the answer is true; the
 * advance decision never asks without one.
 */
export function stageComplete(
  stageId: PipelineStageId,
  work: WorkData | null | undefined,
  episodeIds?: Iterable<string> | null,
  generation?: GenerationState | null,
  assetSource?: string | null,
  narrationState?: NarrationState | null,
): boolean {
  if (!work) return true;
  const w = work;
  const stage = comicStageAlias(stageId) === 'comic_page_prompts' ? 'comic_page_prompts' : stageId;
  const episodes = episodeIds ? new Set(episodeIds) : undefined;
  switch (stage) {
    case 'assets_extract':
    case 'comic_assets': {
      if (stage === 'comic_assets' && assetSource === 'user_owned') return objects(w.assets).length >= 1;
      const visual = visualAssets(w);
      return visual.length > 0 && visual.every((a) => filled(a.imagePrompt));
    }
    case 'comic_asset_images': {
      const skipped = trimmedSet(generation?.asset?.skipped);
      return objects(w.assets)
        .filter((a) => filled(a.imagePrompt))
        .every((a) => filled(a.imageKey) || (typeof a.id === 'string' && skipped.has(a.id.trim())));
    }
    case 'assets_voice_fill': {
      const profiles = objects(w.voiceProfiles);
      return objects(w.assets)
        .filter((a) => a.type === 'character')
        .every(
          (a) => filled(a.voiceProfile) || profiles.some((p) => p.characterName === a.name && filled(p.voiceType)),
        );
    }
    case 'narration_assets': {
      const visual = visualAssets(w);
      return visual.length > 0 && (assetSource === 'user_owned' || visual.every((a) => filled(a.imagePrompt)));
    }
    case 'narration_prompt_bundle': {
      const shots = objects(w.shots);
      const delivery = narrationState?.promptDelivery || 'image-video';
      const good = (s: Obj): boolean =>
        delivery === 'video-only'
          ? filled(s.content)
          : delivery === 'image-only'
            ? filled(s.gridPrompt)
            : filled(s.content) && filled(s.gridPrompt);
      return shots.length > 0 && shots.every((s) => isObject(s.narration) && good(s));
    }
    case 'comic_page_images': {
      const shots = objects(w.shots);
      if (shots.length === 0) return false;
      const skipped = trimmedSet(generation?.page?.skipped);
      return shotsOfEpisodes(shots, trimmedSet(generation?.targetEpisodeIds)).every(
        (s) => filled(s.gridKey) || (typeof s.id === 'string' && skipped.has(s.id.trim())),
      );
    }
    case 'ecom_assets':
      return ecomAssetsComplete(w);
    case 'storyboard_breakdown':
      return everyShot(w, episodes, (s) =>
        ['scriptContent', 'description', 'duration', 'shotType', 'cameraMovement', 'coreLock', 'firstFrame'].every((k) =>
          filled(s[k]),
        ),
      );
    case 'ecom_storyboard':
      return ecomStoryboardComplete(w);
    case 'comic_page_prompts':
      return comicPagePromptsComplete(w);
    case 'image_prompt':
      return everyShot(w, episodes, (s) => filled(s.gridPrompt));
    case 'video_prompt':
      return everyShot(w, episodes, (s) => filled(s.content));
    case 'storyboard_bundle':
      return everyShot(w, episodes, (s) => filled(s.gridPrompt) || filled(s.content));
    case 'ecom_video_prompt': {
      const shots = objects(w.shots);
      return shots.length > 0 && shots.every((s) => filled(s.content));
    }
    default:
      return true;
  }
}

/** The tools whose successful call may advance a step. */
export function advancingTools(step: PipelineStep): string[] {
  if (nonEmpty(step.advanceOn)) return [...step.advanceOn];
  const writers = ['write_shots', 'write_assets', 'import_shots'].filter((t) => step.toolsAllow.includes(t));
  return writers.length > 0 ? writers : ['save_output'];
}

/** The work's stage artifacts, then those of the run's successful results, with "/" separators. */
export function outputArtifacts(work: WorkData, results: readonly RunToolResult[]): string[] {
  const own = Array.isArray(work.outputArtifacts) ? work.outputArtifacts.filter((p) => typeof p === 'string') : [];
  const run = results.filter((r) => r.ok && typeof r.artifact === 'string').map((r) => r.artifact as string);
  return [...own, ...run].map((p: string) => p.replace(/\\/g, '/'));
}

const BRIEF_ARTIFACT = /01_Brief|卖点Brief/i;
const AD_SCRIPT_ARTIFACT = /02_广告脚本|带货脚本/i;

// The episodes of a work for per-episode checks: its episodes, else its plan's units.
function episodeList(w: WorkData): Obj[] {
  const episodes = objects(w.episodes);
  if (episodes.length > 0) return episodes;
  return objects(isObject(w.storyPlan) ? w.storyPlan.units : undefined);
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function hasScriptFor(n: unknown, artifacts: string[]): boolean {
  const pattern = new RegExp('第\\s*' + escapeRegExp(String(n)) + '\\s*集(?!\\d)');
  return artifacts.some((a) => pattern.test(a) && (a.includes('剧本') || a.includes('04_剧本/')));
}

function episodeShots(w: WorkData, e: Obj): Obj[] {
  let id = e.id;
  if (typeof id !== 'string' || id === '') id = objects(w.episodes).find((x) => x.index === e.index)?.id;
  if (typeof id !== 'string' || id === '') return [];
  return objects(w.shots).filter((s) => s.episodeId === id);
}

/**
 * The stage that follows a successful tool call of the run, or nothing. The
 * runner asks for each result in order and takes the first answer; an answer
 * equal to the current stage starts it again. Without a work nothing
 * advances: a run made before the work is loaded cannot prove a stage done.
 */
export function nextStageAfterTool(
  pipeline: Pipeline,
  toolName: string,
  ok: boolean,
  work: WorkData | null | undefined,
  results: readonly RunToolResult[],
  advance?: boolean,
): PipelineStageId | undefined {
  if (!work) return undefined;
  if (!ok || advance === false) return undefined;
  const stage = pipeline.stage;
  const step = getStepDef(stage, pipeline.steps);
  if (!step) return undefined;
  if (stage === 'narration_assets' && !narrationSourceReady(pipeline)) return undefined;
  if (stage === 'narration_prompt_bundle' && !narrationAssetsReady(pipeline)) return undefined;

  const skip = narrationAutoSkip(pipeline, work);
  if (skip) return skip;

  const advancing = advancingTools(step);
  if (stage === 'narration_prompt_bundle') {
    advancing.push('audit_asset_refs');
    let audited = false;
    for (const r of results) {
      if (r.tool === 'write_narration_shots') audited = false;
      else if (r.tool === 'audit_asset_refs') audited = r.ok;
    }
    if (!audited) return undefined;
  }

  if (!advancing.includes(toolName)) return undefined;
  const succeeded = (tool: string): boolean => results.some((r) => r.tool === tool && r.ok && r.advance !== false);
  if ((step.advanceRequires ?? []).some((t) => !succeeded(t))) return undefined;
  if (stageAlias(stage) === 'ecom_brief' || stage === 'ecom_script') {
    const artifacts = outputArtifacts(work, results);
    if (!artifacts.some((a) => BRIEF_ARTIFACT.test(a)) || !artifacts.some((a) => AD_SCRIPT_ARTIFACT.test(a))) {
      return undefined;
    }
  }

  const plan = planOf(work);
  if (stage === 'comic_source_rewrite' && toolName === 'save_output') {
    const total = planComic(plan)?.issueTotal;
    if (Number.isInteger(total) && (total as number) > 1) {
      const planned = objects(isObject(work.storyPlan) ? work.storyPlan.units : undefined).filter((u) =>
        nonEmpty(u.beats),
      ).length;
      if (planned < (total as number)) return 'comic_source_rewrite';
    }
  }

  const episodeIds = results
    .filter((r) => r.ok && r.advance !== false && advancing.includes(r.tool))
    .flatMap((r) => (Array.isArray(r.episodeIds) ? r.episodeIds : []))
    .filter((id) => typeof id === 'string')
    .map((id) => id.trim());
  const done = stageComplete(
    stageAlias(stage),
    work,
    episodeIds,
    pipeline.generation,
    pipeline.assetSource,
    pipeline.narrationState,
  );
  if (!done || step.next === 'branch') return undefined;

  if (stage === 'script_adapt') {
    const eps = episodeList(work);
    if (eps.length > 1) {
      const artifacts = outputArtifacts(work, results);
      if (eps.some((e) => !hasScriptFor(e.index, artifacts))) return 'script_adapt';
    }
  }
  if (stage === 'storyboard_bundle') {
    const eps = episodeList(work);
    if (eps.length > 1) {
      const unfinished = eps.some((e) => {
        const shots = episodeShots(work, e);
        return shots.length === 0 || shots.some((s) => !filled(s.gridPrompt) && !filled(s.content));
      });
      if (unfinished) return 'storyboard_bundle';
    }
  }

  const candidate = step.next;
  return lacksOwnedAssets(pipeline, candidate, work) ? undefined : candidate;
}

/** In an active run of an extracting narration work, skips the assets stage once its work is done. */
export function narrationAutoSkip(pipeline: Pipeline, work: WorkData | null | undefined): PipelineStageId | undefined {
  if (pipeline.mode === 'off' || pipeline.mode === 'edit') return undefined;
  if (pipeline.stage !== 'narration_assets' || pipeline.assetSource === 'user_owned' || !work) return undefined;
  if (!narrationSourceReady(pipeline)) return undefined;
  const done = stageComplete(
    'narration_assets',
    work,
    undefined,
    pipeline.generation,
    pipeline.assetSource,
    pipeline.narrationState,
  );
  if (!done) return undefined;
  const next = getStepDef(pipeline.stage, pipeline.steps)?.next;
  return next && next !== 'branch' ? next : undefined;
}

function owned(plan: WorkPlan): boolean {
  return planAssetSource(plan) === 'user_owned';
}

/**
 * The stage a plan's source kind leads to: scripts and storyboards go to the
 * assets (only the voices for owned assets); narration and novels go to the
 * stage given for them.
 */
function stageForSource(plan: WorkPlan, narration: PipelineStageId, novel: PipelineStageId): PipelineStageId {
  switch (plan.sourceKind) {
    case 'script':
      return owned(plan) ? 'assets_voice_fill' : 'assets_extract';
    case 'storyboard':
      return owned(plan) ? 'assets_voice_fill' : 'handoff_edit';
    case 'narration':
      return narration;
    default:
      return novel;
  }
}

/** The first stage of a work's pipeline by its plan. */
export function firstStageForPlan(plan: WorkPlan): PipelineStageId {
  const line = planProductType(plan);
  if (line === 'ecom') return 'ecom_brief';
  if (line === 'comic') return 'comic_source_rewrite';
  return stageForSource(plan, 'narration_prepare', 'episode_plan');
}

/** The stage a `branch` leads to after the episode plan. */
export function stageBySourceKind(plan: WorkPlan): PipelineStageId {
  return stageForSource(plan, 'narration_assets', 'script_adapt');
}

/** Routes the branch stages; a non-empty `errorMsg` is shown as a warning. */
export function decideBranchStage(
  stageId: PipelineStageId,
  results: readonly RunToolResult[],
  plan: WorkPlan | null | undefined,
): BranchDecision {
  if (stageId === 'raw_saved') {
    return plan ? { next: firstStageForPlan(plan), errorMsg: '' } : { next: undefined, errorMsg: RAW_SAVED_NO_PROJECT_TEXT };
  }
  if (
    stageId === 'episode_plan' &&
    results.some((r) => r.tool === 'write_story_plan' && r.ok && r.advance !== false)
  ) {
    return plan ? { next: stageBySourceKind(plan), errorMsg: '' } : { next: undefined, errorMsg: EPISODE_PLAN_NO_PROJECT_TEXT };
  }
  return { next: undefined, errorMsg: '' };
}

/** The stage a pipeline starts in on a table. */
export function initialStage(plan: WorkPlan | null | undefined, steps: StepList | null | undefined): PipelineStageId {
  if (!steps || steps.length === 0) return 'handoff_edit';
  if (!plan) return steps[0]!.id;
  const first = firstStageForPlan(plan);
  return steps.some((s) => s.id === first) ? first : steps[0]!.id;
}

/**
 * The stage to start when `stageId` is asked for: an e-commerce storyboard
 * already complete moves on to the video prompts. Without a work the stage
 * asked for starts, as nothing can be shown complete.
 */
export function skipCompleteStoryboard(
  stageId: PipelineStageId,
  work: WorkData | null | undefined,
  steps: StepList | null | undefined,
): PipelineStageId {
  if (
    stageId === 'ecom_storyboard' &&
    work &&
    (steps ?? []).some((s) => s.id === 'ecom_video_prompt') &&
    stageComplete('ecom_storyboard', work)
  ) {
    return 'ecom_video_prompt';
  }
  return stageId;
}

/** The audit tool of a deterministic read-only audit stage, or nothing. */
export function auditOnlyTool(step: PipelineStep | null | undefined): 'audit_assets' | 'audit_pages' | undefined {
  const on = step?.advanceOn;
  if (!on || on.length !== 1) return undefined;
  return on[0] === 'audit_assets' || on[0] === 'audit_pages' ? on[0] : undefined;
}

/** A work whose user brings the assets may not enter the storyboard without any. */
export function lacksOwnedAssets(
  pipeline: Pick<PipelineMeta, 'assetSource'> | null | undefined,
  stageId: PipelineStageId | null | undefined,
  work: WorkData | null | undefined,
): boolean {
  if (pipeline?.assetSource !== 'user_owned' || !stageId || stageId === 'branch') return false;
  if (stageId !== 'storyboard_bundle' && stageId !== 'storyboard_breakdown') return false;
  return !!work && objects(work.assets).length === 0;
}

/** Whether a table is one for works whose user brings the assets. */
export function ownedAssetLine(steps: StepList | null | undefined): boolean {
  if (!steps || steps.length === 0) return false;
  return steps.some(
    (s) => s.id === 'assets_voice_fill' || (s.id === 'comic_assets' && !s.toolsAllow.includes('write_assets')),
  );
}

/** The one-line record of a finished stage. */
export function stageDigest(
  stageId: PipelineStageId,
  results: readonly RunToolResult[],
  steps: StepList | null | undefined,
  now: number = Date.now(),
): StageDigest {
  const step = getStepDef(stageId, steps);
  const good = results.filter((r) => r.ok);
  const details = good.map((r) => r.detail).filter((d): d is string => typeof d === 'string' && d !== '');
  const artifacts = good.map((r) => r.artifact).filter((a): a is string => typeof a === 'string' && a !== '');
  let summary = '[' + (step ? step.dept + '·' + step.label : stageId) + '] 完成 ' + good.length + ' 次工具调用';
  if (details.length > 0) summary += '（' + details.join('；') + '）';
  if (artifacts.length > 0) summary += '；产物 ' + artifacts.length + ' 个';
  const points = Array.from(summary);
  if (points.length > DIGEST_SUMMARY_LIMIT) summary = points.slice(0, DIGEST_SUMMARY_LIMIT).join('');
  return { stage: stageId, summary, artifacts, at: now };
}
