// Readers of the fields of a work's plan record that the pipeline rules
// use. The plan is stored JSON: every reader tolerates a missing or mistyped
// field and answers the documented default.
import { isObject, type Obj } from '@/shell/values';

export type WorkPlan = Obj;

/**
 * A work as far as its plan goes: the plan record under `spec` in project.json.
 * Builds of one week stored it under `plan`; such records are still read.
 */
export interface PlanHolder {
  spec?: unknown;
  plan?: unknown;
}

/** The plan's key in project.json, for code that copies record keys wholesale. */
export const PLAN_KEY = 'spec';

export function planOf(work: PlanHolder | null | undefined): WorkPlan | undefined {
  if (isObject(work?.spec)) return work.spec;
  return isObject(work?.plan) ? work.plan : undefined;
}

/** Replaces the work's plan record; a plan under the old key goes. */
export function setPlanOf(work: PlanHolder, plan: WorkPlan): void {
  work.spec = plan;
  delete work.plan;
}

/**
 * Moves a plan stored under the old key `plan` to `spec` when the record has
 * no `spec`, so the next save writes the stored format again.
 */
export function settleStoredPlanKey(work: PlanHolder): void {
  if (work.spec === undefined && isObject(work.plan)) work.spec = work.plan;
  if (isObject(work.spec)) delete work.plan;
}

/** A copy of `work` holding `plan` (fixtures and records built in one expression). */
export function withPlan<T extends object>(work: T, plan: WorkPlan): T & { spec: WorkPlan } {
  return { ...work, spec: plan };
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The plan's product line, "" when unset. */
export function planProductType(plan: WorkPlan | null | undefined): string {
  return text(plan?.productType);
}

/** "novel" when unset. */
export function planSourceKind(plan: WorkPlan | null | undefined): string {
  return text(plan?.sourceKind) || 'novel';
}

export function planAssetSource(plan: WorkPlan | null | undefined): string {
  return text(plan?.assetSource);
}

function part(plan: WorkPlan | null | undefined, key: string): Obj | undefined {
  const v = plan?.[key];
  return isObject(v) ? v : undefined;
}

export function planEmployeeId(plan: WorkPlan | null | undefined): string {
  return text(part(plan, 'videoPromptEmployeeRef')?.employeeId);
}

export function planBundleSkillPath(plan: WorkPlan | null | undefined): string {
  return text(part(plan, 'videoPromptEmployeeOptions')?.bundleSkillPath);
}

/** The e-commerce presentation form; "product_show" when unset (also without an `ecom` part). */
export function planCreatorType(plan: WorkPlan | null | undefined): string {
  return text(part(plan, 'ecom')?.creatorType) || 'product_show';
}

/** The plan's `ecom` part, or nothing. */
export function planEcom(plan: WorkPlan | null | undefined): Obj | undefined {
  return part(plan, 'ecom');
}

export function planComic(plan: WorkPlan | null | undefined): Obj | undefined {
  return part(plan, 'comic');
}

export function planNarration(plan: WorkPlan | null | undefined): Obj | undefined {
  return part(plan, 'narration');
}
