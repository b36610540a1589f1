// The shell's view rules: where a restore lands, which moves close the open
// work, where a committed plan leads and what a launcher card opens.
import { planOf, type PlanHolder } from '@/records/workPlan';

export type ViewName = 'launcher' | 'home' | 'episodes' | 'skill' | 'coverstudio' | 'workspace';
export type ProductLine = 'palvo' | 'comic' | 'ecom';

/** The view to show after a reload, from the last view and whether the last work re-opened. */
export function restoreTarget(lastView: string, reopened: boolean): ViewName {
  switch (lastView) {
    case 'drama':
    case 'coverstudio':
      return 'launcher';
    case 'home':
    case 'skill':
      return lastView;
    case 'episodes':
      return reopened ? 'episodes' : 'launcher';
    default:
      return reopened ? 'workspace' : 'launcher';
  }
}

/** Leaving for the works list or the launcher closes the open work. */
export function leavingClosesWork(target: ViewName): boolean {
  return target === 'home' || target === 'launcher';
}

export interface PlanCommit {
  /** The work's product type: its plan's, else its own. */
  productType: string | undefined;
  hasDraft: boolean;
  returnView: ViewName;
}

export function planCommitTarget({ productType, hasDraft, returnView }: PlanCommit): ViewName {
  if (productType === 'comic') return 'skill';
  if (hasDraft) return 'workspace';
  if (returnView === 'skill') return 'skill';
  if (returnView === 'episodes') return 'episodes';
  return 'workspace';
}

/** What a launcher card opens; null for the offline "drama" card. */
export function launcherTarget(key: string): { view: ViewName; productType: ProductLine } | null {
  if (key === 'drama') return null;
  if (key === 'palvo' || key === 'comic' || key === 'ecom') return { view: 'home', productType: key };
  return { view: 'skill', productType: 'palvo' };
}

/** The view a work opens into: the workspace for narration works, else the episode hub. */
export function workEntryView(work: PlanHolder | null): ViewName {
  return planOf(work)?.sourceKind === 'narration' ? 'workspace' : 'episodes';
}
