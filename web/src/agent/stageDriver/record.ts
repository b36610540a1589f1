// The pipeline record on a session: bringing a stored record to the work's
// current step table, restoring a failed record to a runnable stage, the
// resumable copy of a work's stored record, and the small lookups the driver
// makes on a record (next stage, active mode, the work's line).
import { editCopy, readPipelineState, type LineKey } from '@/agent/lines';
import type { PlanHolder } from '@/records/workPlan';
import {
  ECOM_STEPS,
  comicStageAlias,
  copySteps,
  decideBranchStage,
  firstStageForPlan,
  getStepDef,
  initialStage,
  isLegacyComicSteps,
  isLegacyEcomSteps,
  isLegacyPalvoSteps,
  legacyPalvoStage,
  stageAlias,
  stageBySourceKind,
  stepsForWork,
  type PipelineMeta,
  type PipelineStageId,
  type PipelineStep,
} from '@/pipeline';
import { planAssetSource, planOf, planProductType, type WorkPlan } from '@/records/workPlan';

/**
 * A plain deep copy of stored JSON data. Records may sit inside reactive
 * session state, whose nested proxies `structuredClone` refuses.
 */
export function plainCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** A stage that is not a real stage of work. */
export const isTerminalStage = (id: string): boolean => id === 'handoff_edit' || id === 'failed';

export function isActiveRecord(meta: PipelineMeta | null | undefined): meta is PipelineMeta {
  return !!meta && meta.mode !== 'off' && meta.mode !== 'edit';
}

/** The line of a work: its product type, else its plan's, "palvo" for anything else. */
export function workLine(work: (PlanHolder & { productType?: unknown }) | null | undefined): LineKey {
  const t = (typeof work?.productType === 'string' && work.productType) || planProductType(planOf(work));
  return t === 'comic' || t === 'ecom' ? t : 'palvo';
}

function ownedSource(meta: PipelineMeta, plan: WorkPlan | undefined): string {
  const a = typeof meta.assetSource === 'string' && meta.assetSource ? meta.assetSource : planAssetSource(plan);
  return a === 'user_owned' ? 'user_owned' : 'pipeline_extract';
}

function inTable(steps: readonly PipelineStep[], id: string): boolean {
  return isTerminalStage(id) || steps.some((s) => s.id === id);
}

/**
 * The record brought to the work's current step table: older tables of each
 * line are replaced and their stage ids mapped to current ones; a comic table
 * without an asset-image step drops the asset generation memory. Answers a
 * new object; the given record is left as it is.
 */
export function toCurrentTable(
  meta: PipelineMeta,
  work: (PlanHolder & { productType?: unknown }) | null | undefined,
): PipelineMeta {
  const out: PipelineMeta = plainCopy(meta);
  if (out.mode === 'off') return out;
  const plan = planOf(work);
  const line = work ? workLine(work) : undefined;
  if (line === 'ecom') {
    if (isLegacyEcomSteps(out.steps)) {
      out.steps = copySteps(ECOM_STEPS);
      out.stage = stageAlias(out.stage);
      if (out.failedStage) out.failedStage = stageAlias(out.failedStage);
    }
  } else if (line === 'comic') {
    if (isLegacyComicSteps(out.steps)) {
      out.steps = copySteps(stepsForWork('comic', plan, ownedSource(out, plan)));
      out.stage = comicStageAlias(out.stage);
      if (out.failedStage) out.failedStage = comicStageAlias(out.failedStage);
    }
    const steps = out.steps ?? [];
    if (out.generation?.asset && !steps.some((s) => s.id === 'comic_asset_images')) {
      const generation = { ...out.generation };
      delete generation.asset;
      out.generation = generation;
    }
  } else if (line === 'palvo' && isLegacyPalvoSteps(out.steps)) {
    const steps = copySteps(stepsForWork('palvo', plan, ownedSource(out, plan)));
    out.steps = steps;
    const map = (id: string): string => {
      if (id === 'raw_saved') return plan ? firstStageForPlan(plan) : initialStage(plan, steps);
      const mapped = legacyPalvoStage(id);
      return inTable(steps, mapped) ? mapped : initialStage(plan, steps);
    };
    out.stage = map(out.stage);
    if (out.failedStage) out.failedStage = map(out.failedStage);
  }
  return out;
}

/** The first step of a table that is neither "handoff_edit" nor "failed". */
export function firstWorkStage(meta: PipelineMeta): PipelineStageId | undefined {
  return (meta.steps ?? []).find((s) => !isTerminalStage(s.id))?.id;
}

/** A failed record returned to a runnable stage; null when nothing changes. */
export function restoredRecord(meta: PipelineMeta | null | undefined): PipelineMeta | null {
  if (!meta || meta.stage !== 'failed') return null;
  const out: PipelineMeta = plainCopy(meta);
  let stage: string | undefined;
  if (out.mode === 'edit') stage = out.failedStage || 'handoff_edit';
  else stage = out.failedStage || firstWorkStage(out);
  if (!stage || stage === 'failed') return null;
  out.stage = stage;
  delete out.failedStage;
  delete out.error;
  return out;
}

/** The open work's stored record as a resumable copy, when it is active and not at hand-off. */
export function resumableCopy(work: Record<string, unknown> | null | undefined): PipelineMeta | null {
  const stored = readPipelineState(work);
  if (!stored || stored.mode === 'off' || stored.mode === 'edit' || stored.stage === 'handoff_edit') return null;
  const copy = editCopy(stored);
  return copy ? (copy as unknown as PipelineMeta) : null;
}

/**
 * The stage after `stage` in the record's table: its `next`, with a "branch"
 * resolved from the work's plan; undefined when there is none.
 */
export function nextStageOf(meta: PipelineMeta, stage: PipelineStageId, plan: WorkPlan | undefined): PipelineStageId | undefined {
  const step = getStepDef(stage, meta.steps);
  if (!step) return undefined;
  if (step.next !== 'branch') return step.next || undefined;
  if (!plan) return undefined;
  if (stage === 'raw_saved') return decideBranchStage(stage, [], plan).next;
  return stageBySourceKind(plan);
}

/** The first 200 characters of an error text. */
export const errorField = (text: string): string => Array.from(text).slice(0, 200).join('');
