// Two functions the pipeline rules call through this seam: the e-commerce
// product list of a plan and the narration timeline check. Both are built
// in; tests may install their own (`installWorksFunctions`).
import { validateNarrationShots as narrationTimelineCheck } from './narrationTimeline';
import { productsOf as planProductsOf, type ProductRow } from '@/records/products';
import type { Shot } from '@/records/projectRecord';

/** One product of an e-commerce plan. */
export type PlanProduct = ProductRow;

/** The products of a plan's `ecom` part (nothing when absent). */
export type ProductListFn = (ecom: unknown) => PlanProduct[];

/** The continuity problems of a narration timeline; empty when ready. */
export type NarrationTimelineCheckFn = (shots: Shot[], totalMs?: number) => string[];

export interface WorksFunctions {
  productsOf: ProductListFn;
  validateNarrationShots: NarrationTimelineCheckFn;
}

const BUILT_IN: Partial<WorksFunctions> = { productsOf: planProductsOf, validateNarrationShots: narrationTimelineCheck };

let installed: Partial<WorksFunctions> = { ...BUILT_IN };

export function installWorksFunctions(fns: Partial<WorksFunctions>): void {
  installed = { ...installed, ...fns };
}

function need<K extends keyof WorksFunctions>(key: K): WorksFunctions[K] {
  const fn = installed[key];
  if (!fn) throw new Error(`pipeline: works function ${key} is not installed`);
  return fn;
}

export function productsOf(ecom: unknown): PlanProduct[] {
  return need('productsOf')(ecom);
}

export function validateNarrationShots(shots: Shot[], totalMs?: number): string[] {
  return need('validateNarrationShots')(shots, totalMs);
}

/** Back to the built-in functions only (tests). */
export function resetWorksFunctionsForTest(): void {
  installed = { ...BUILT_IN };
}
