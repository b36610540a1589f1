// Chooses a work's step table, maps older stage ids to current ones, looks
// steps up, computes the documents a stage must read for a work, and keeps
// the small narration-stage state. Pure functions over the work's plan and
// the stored pipeline state; tables built here are copies, the fixed tables
// are handed out as they are.
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { isFiniteNumber, isObject } from '@/shell/values';
import {
  COMIC_STEPS,
  ECOM_STEPS,
  PALVO_BUNDLE_STEPS,
  PALVO_LINE_ENTRY,
  PALVO_STEPS,
  assetsVoiceFillStep,
  checkStepTable,
  comicOwnedAssetsStep,
  completeSteps,
  copySteps,
  libraryStep,
  narrationAssetsStep,
  narrationPrepareStep,
  narrationPromptBundleStep,
  storyboardBundleStep,
  type PipelineStageId,
  type PipelineStep,
  type StepList,
} from './steps';
import type { NarrationState, PipelineMeta } from './types';
import {
  type WorkPlan,
  planAssetSource,
  planBundleSkillPath,
  planCreatorType,
  planEmployeeId,
  planNarration,
  type PlanHolder,
  planOf,
  planProductType,
  planSourceKind,
} from '@/records/workPlan';
import { validateNarrationShots } from './worksSeams';

export const COMIC_STAGE_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  comic_pagination_script: 'comic_page_prompts',
  comic_issue_plan: 'comic_page_prompts',
  comic_asset_audit: 'comic_page_prompts',
  comic_pagination_audit: 'comic_page_images',
  comic_asset_images: 'comic_page_images',
});

export const ECOM_STAGE_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  ecom_script: 'ecom_brief',
  ecom_video_prompt: 'ecom_storyboard',
  ecom_assets: 'ecom_storyboard',
});

export const LEGACY_PALVO_STAGE_MAP: Readonly<Record<string, string>> = Object.freeze({
  assets_review: 'storyboard_bundle',
  storyboard_breakdown: 'storyboard_bundle',
  storyboard_review: 'storyboard_bundle',
  image_prompt: 'storyboard_bundle',
  image_prompt_review: 'storyboard_bundle',
  video_prompt: 'storyboard_bundle',
  video_prompt_review: 'storyboard_bundle',
  spec_locked: 'assets_extract',
  // Stage id of the rule check in records written by builds of one week.
  plan_locked: 'assets_extract',
  synced: 'handoff_edit',
});

export const PRESENTATION_FORM_DOCS: Readonly<Record<string, string>> = Object.freeze({
  lifestyle: 'QV/references/6-广告部/电商带货/呈现形态/生活蒙太奇.md',
  talking_head: 'QV/references/6-广告部/电商带货/呈现形态/真人口播.md',
  unboxing: 'QV/references/6-广告部/电商带货/呈现形态/开箱测评.md',
  faceless: 'QV/references/6-广告部/电商带货/呈现形态/无人出镜.md',
  product_show: 'QV/references/6-广告部/电商带货/呈现形态/产品展示.md',
});

/** What the pipeline panel reports when a work's table comes out empty. */
export const EMPTY_STEP_TABLE_TEXT = '无法构造流水线步骤表。';

export const CINEMATIC_SCRIPT_STYLE_DOC = 'QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_电影叙述.md';
export const FAST_SCRIPT_STYLE_DOC = 'QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_短剧快节奏.md';
const CINEMATIC_EMPLOYEES: readonly string[] = ['jimeng-all-purpose-general', 'h3-all-purpose-general'];

const LEGACY_PALVO_IDS: readonly string[] = [
  'raw_saved',
  'assets_review',
  'spec_locked',
  'plan_locked',
  'storyboard_breakdown',
  'storyboard_review',
  'image_prompt',
  'image_prompt_review',
  'video_prompt',
  'video_prompt_review',
  'synced',
];
const LEGACY_ECOM_IDS: readonly string[] = ['ecom_script', 'ecom_video_prompt', 'ecom_compliance_review', 'ecom_assets'];

// Own keys only: a stage id such as "constructor" must not find the prototype's.
function own(map: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.hasOwn(map, key) ? map[key] : undefined;
}

/** The comic alias, else the e-commerce alias, else the id itself. */
export function stageAlias(stageId: PipelineStageId): PipelineStageId {
  return own(COMIC_STAGE_ALIASES, stageId) ?? own(ECOM_STAGE_ALIASES, stageId) ?? stageId;
}

export function comicStageAlias(stageId: PipelineStageId): PipelineStageId {
  return own(COMIC_STAGE_ALIASES, stageId) ?? stageId;
}

export function legacyPalvoStage(stageId: PipelineStageId): PipelineStageId {
  return own(LEGACY_PALVO_STAGE_MAP, stageId) ?? stageId;
}

/**
 * The step table of a work: from the given product type (else the plan's,
 * else "palvo"), whether the user brings the assets (the given asset source,
 * else the plan's), and the plan's source kind. Raises the integrity error
 * when a table built for the work fails the check.
 */
export function stepsForWork(
  productType?: string | null,
  plan?: WorkPlan | null,
  assetSource?: string | null,
): StepList {
  const line = productType || planProductType(plan) || 'palvo';
  if (line === 'ecom') return ECOM_STEPS;
  const owned = (assetSource || planAssetSource(plan)) === 'user_owned';
  if (line === 'comic') {
    if (!owned) return COMIC_STEPS;
    const steps = copySteps(COMIC_STEPS).map((s) =>
      s.id === 'comic_assets' ? comicOwnedAssetsStep(s.next === 'branch' ? 'comic_page_prompts' : s.next) : s,
    );
    checkStepTable(steps, 'comic:owned');
    return steps;
  }
  const kind = planSourceKind(plan);
  if (kind === 'narration') {
    return completeSteps(
      [narrationPrepareStep(), narrationAssetsStep(owned), narrationPromptBundleStep()],
      owned ? 'palvo:owned:narration' : 'palvo:extract:narration',
    );
  }
  if (owned) {
    if (kind === 'script') {
      return completeSteps([assetsVoiceFillStep('storyboard_bundle'), storyboardBundleStep()], 'palvo:owned:script');
    }
    if (kind === 'storyboard') return completeSteps([assetsVoiceFillStep('handoff_edit')], 'palvo:owned:storyboard');
    return completeSteps(
      [
        libraryStep('episode_plan', 'script_adapt'),
        libraryStep('script_adapt', 'assets_voice_fill'),
        assetsVoiceFillStep('storyboard_bundle'),
        storyboardBundleStep(),
      ],
      'palvo:owned:novel',
    );
  }
  if (kind === 'script') {
    return completeSteps([libraryStep('assets_extract', 'storyboard_bundle'), storyboardBundleStep()], 'palvo:extract:script');
  }
  if (kind === 'storyboard') return completeSteps([], 'palvo:extract:storyboard');
  return PALVO_BUNDLE_STEPS;
}

/** `COMIC_STEPS` for "comic", `ECOM_STEPS` for "ecom", nothing otherwise. */
export function stepsForLine(productType: string | null | undefined, _plan?: WorkPlan | null): StepList | undefined {
  if (productType === 'comic') return COMIC_STEPS;
  if (productType === 'ecom') return ECOM_STEPS;
  return undefined;
}

/** The step of a stage: in the given table (by alias, then by id), else in the step library. */
export function getStepDef(stageId: PipelineStageId, steps?: StepList | null): PipelineStep | undefined {
  const alias = stageAlias(stageId);
  if (steps && steps.length > 0) {
    return steps.find((s) => s.id === alias) ?? steps.find((s) => s.id === stageId);
  }
  const lib = (id: string): PipelineStep | undefined => (Object.hasOwn(PALVO_STEPS, id) ? PALVO_STEPS[id] : undefined);
  return lib(alias) ?? lib(stageId);
}

/** The document of the plan's e-commerce presentation form, or nothing for an unknown form. */
export function presentationFormDoc(plan: WorkPlan | null | undefined): string | undefined {
  return own(PRESENTATION_FORM_DOCS, planCreatorType(plan));
}

/** The script style document of an employee. */
export function scriptStyleDoc(employeeId?: string | null): string {
  return employeeId && CINEMATIC_EMPLOYEES.includes(employeeId) ? CINEMATIC_SCRIPT_STYLE_DOC : FAST_SCRIPT_STYLE_DOC;
}

const ECOM_FORM_STAGES: readonly string[] = ['ecom_brief', 'ecom_script', 'ecom_storyboard', 'ecom_video_prompt'];
const BUNDLE_PATH_STAGES: readonly string[] = ['ecom_video_prompt', 'ecom_storyboard', 'comic_page_prompts'];

// The plan's bundle document path in "/" form, when it is a Markdown file
// that stays inside the skill namespace.
function bundleDoc(plan: WorkPlan | null | undefined): string | undefined {
  const path = planBundleSkillPath(plan).trim().replace(/\\/g, '/');
  if (!/\.md$/i.test(path)) return undefined;
  if (path.split('/').includes('..')) return undefined;
  return path;
}

/** The ordered documents a stage must read for a work. */
export function stepSkillDocs(stageId: PipelineStageId, plan: WorkPlan | null | undefined, steps?: StepList | null): string[] {
  const step = getStepDef(stageId, steps);
  if (!step) return [];
  const docs = [...step.skills];
  const productType = planProductType(plan);
  const otherLineTable = !!steps && steps.length > 0 && productType !== '' && productType !== 'palvo';
  if (docs.length > 0 && !otherLineTable && step.id !== 'assets_voice_fill' && docs[0] !== PALVO_LINE_ENTRY) {
    docs.unshift(PALVO_LINE_ENTRY);
  }
  const is = (set: readonly string[]): boolean => set.includes(step.id) || set.includes(stageId);
  if (is(ECOM_FORM_STAGES)) {
    const form = presentationFormDoc(plan);
    if (form && !docs.includes(form)) docs.push(form);
  }
  if (is(BUNDLE_PATH_STAGES)) {
    const bundle = bundleDoc(plan);
    if (bundle && !docs.includes(bundle)) {
      docs.push(bundle);
      return docs;
    }
  }
  if (step.id === 'script_adapt') {
    const style = scriptStyleDoc(planEmployeeId(plan));
    if (!docs.includes(style)) docs.push(style);
  }
  return docs;
}

/** A stored 漫剧 table of the staged layout (or none at all). */
export function isLegacyPalvoSteps(steps?: StepList | null): boolean {
  if (!steps || steps.length === 0) return true;
  if (steps[0]!.id === 'raw_saved') return true;
  return steps.some((s) => LEGACY_PALVO_IDS.includes(s.id));
}

/** A stored comic table of an older layout (or none at all). */
export function isLegacyComicSteps(steps?: StepList | null): boolean {
  if (!steps || steps.length === 0) return true;
  if (steps.some((s) => Object.hasOwn(COMIC_STAGE_ALIASES, s.id))) return true;
  const next = (id: string): string | undefined => steps.find((s) => s.id === id)?.next;
  return !(next('comic_source_rewrite') === 'comic_assets' && next('comic_assets') === 'comic_page_prompts');
}

/** A stored e-commerce table of an older layout (or none at all). */
export function isLegacyEcomSteps(steps?: StepList | null): boolean {
  if (!steps || steps.length === 0) return true;
  if (steps.some((s) => LEGACY_ECOM_IDS.includes(s.id))) return true;
  return !steps.some((s) => s.id === 'ecom_brief') || !steps.some((s) => s.id === 'ecom_storyboard');
}

type WorkLike = Pick<ProjectRecord, 'shots'> & PlanHolder;

/** The narration shots of a work (those carrying `narration`), in ascending `index`. */
export function narrationShotsOf(work: { shots?: Shot[] } | null | undefined): Shot[] {
  const shots = Array.isArray(work?.shots) ? work.shots : [];
  return shots
    .filter((s) => isObject(s) && isObject(s.narration))
    .map((s, i) => ({ s, i }))
    .sort((a, b) => (Number(a.s.index) || 0) - (Number(b.s.index) || 0) || a.i - b.i)
    .map((x) => x.s);
}

/** The stage to run instead of `narration_prepare`: `narration_assets` once the timeline is ready. */
export function skipReadyNarrationPrepare(stageId: PipelineStageId, work: WorkLike | null | undefined): PipelineStageId {
  if (stageId !== 'narration_prepare') return stageId;
  const plan = planOf(work);
  const narration = planNarration(plan);
  if (planSourceKind(plan) !== 'narration' || !narration) return stageId;
  const shots = narrationShotsOf(work);
  if (shots.length === 0) return stageId;
  const end = isFiniteNumber(narration.timelineEndMs) ? narration.timelineEndMs : undefined;
  return validateNarrationShots(shots, end).length === 0 ? 'narration_assets' : stageId;
}

/** The narration state to store when the runner leaves a narration stage, or nothing. */
export function narrationStateAfter(
  meta: Pick<PipelineMeta, 'narrationState'> | null | undefined,
  stageId: PipelineStageId,
  work: PlanHolder | null | undefined,
  now: number = Date.now(),
): NarrationState | undefined {
  if (stageId !== 'narration_assets' && stageId !== 'narration_prompt_bundle') return undefined;
  let state: NarrationState;
  if (meta?.narrationState) {
    state = { ...meta.narrationState };
  } else {
    const plan = planOf(work);
    const narration = planNarration(plan);
    state = {
      sourceReady: plan?.sourceKind === 'narration' && !!narration,
      assetsReady: false,
      promptBundleReady: false,
      updatedAt: now,
    };
    if (typeof narration?.sourceHash === 'string' && narration.sourceHash) state.sourceHash = narration.sourceHash;
  }
  state.updatedAt = now;
  if (stageId === 'narration_assets') state.assetsReady = true;
  else state.promptBundleReady = true;
  return state;
}

export function narrationSourceReady(meta: Pick<PipelineMeta, 'narrationState'> | null | undefined): boolean {
  return meta?.narrationState?.sourceReady === true;
}

export function narrationAssetsReady(meta: Pick<PipelineMeta, 'narrationState'> | null | undefined): boolean {
  return meta?.narrationState?.sourceReady === true && meta.narrationState.assetsReady === true;
}
