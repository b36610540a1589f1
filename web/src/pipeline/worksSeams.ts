// Two functions of the works model that the pipeline rules call and that the
// works modules provide: the e-commerce product list of a plan and the
// narration timeline check. The works side installs them once at start-up
// (`installWorksFunctions`); a rule that needs one before that fails loudly
// rather than guessing.
import type { Shot } from '@/works/projectRecord';

/** One product of an e-commerce plan. */
export interface SpecProduct {
  id: string;
  name: string;
  /** Present only when the product has image keys. */
  imageKeys?: string[];
}

/** The products of a plan's `ecom` part (nothing when absent). */
export type ProductListFn = (ecom: unknown) => SpecProduct[];

/** The continuity problems of a narration timeline; empty when ready. */
export type NarrationTimelineCheckFn = (shots: Shot[], totalMs?: number) => string[];

export interface WorksFunctions {
  productsOf: ProductListFn;
  validateNarrationShots: NarrationTimelineCheckFn;
}

let installed: Partial<WorksFunctions> = {};

export function installWorksFunctions(fns: Partial<WorksFunctions>): void {
  installed = { ...installed, ...fns };
}

function need<K extends keyof WorksFunctions>(key: K): WorksFunctions[K] {
  const fn = installed[key];
  if (!fn) throw new Error(`pipeline: works function ${key} is not installed`);
  return fn;
}

export function productsOf(ecom: unknown): SpecProduct[] {
  return need('productsOf')(ecom);
}

export function validateNarrationShots(shots: Shot[], totalMs?: number): string[] {
  return need('validateNarrationShots')(shots, totalMs);
}

/** Forgets the installed functions (tests). */
export function resetWorksFunctionsForTest(): void {
  installed = {};
}
