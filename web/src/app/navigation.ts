// The root component's view state and the moves between views: which view
// shows, the product line, the open plan, and the rule that leaving for the
// works list or the launcher closes the open work.
import { ref, shallowRef, watch } from 'vue';
import { planOf } from '@/records/workPlan';
import { projectsAccess } from '@/shell/projectsAccess';
import { STORAGE_KEYS, readLocal, writeLocal } from '@/shell/storageKeys';
import {
  type ProductLine,
  type ViewName,
  launcherTarget,
  leavingClosesWork,
  planCommitTarget,
  restoreTarget,
  workEntryView,
} from './viewRules';

export interface PlanState {
  initialText: string;
  returnView: ViewName;
}

export const COVER_SHOWN_KEY = 'pv_cover_shown';

export function createNavigation() {
  const view = ref<ViewName>('launcher');
  const productType = ref<ProductLine>('palvo');
  let coverInitially = true;
  try {
    coverInitially = !sessionStorage.getItem(COVER_SHOWN_KEY);
  } catch {
    coverInitially = true;
  }
  const coverShown = ref(coverInitially);
  const lastView = readLocal(STORAGE_KEYS.lastView) ?? '';
  const restoring = ref(!!readLocal(STORAGE_KEYS.lastProject) || (lastView !== '' && lastView !== 'launcher'));
  const plan = shallowRef<PlanState | null>(null);

  watch(view, (v) => writeLocal(STORAGE_KEYS.lastView, v));

  /** Moves to `target`, first closing the open work when that move closes it. */
  async function goTo(target: ViewName): Promise<void> {
    if (leavingClosesWork(target)) await projectsAccess()?.closeCurrent();
    view.value = target;
  }

  function leaveCover(): void {
    coverShown.value = false;
    view.value = 'launcher';
    try {
      sessionStorage.setItem(COVER_SHOWN_KEY, '1');
    } catch {
      // Without session storage the cover shows again after a reload.
    }
  }

  function showCover(): void {
    coverShown.value = true;
    try {
      sessionStorage.removeItem(COVER_SHOWN_KEY);
    } catch {
      // nothing to forget
    }
  }

  function openCard(key: string): void {
    const target = launcherTarget(key);
    if (!target) return;
    productType.value = target.productType;
    view.value = target.view;
  }

  /** Opens a work; `into` is the view it opens into (null: by its kind). Then the plan check. */
  async function openWork(id: string, into: ViewName | null): Promise<boolean> {
    const access = projectsAccess();
    if (!access || !(await access.open(id))) return false;
    const work = access.current();
    view.value = into ?? workEntryView(work);
    if (work && !planOf(work) && !work.draft) openPlan('');
    return true;
  }

  function openPlan(initialText: string): void {
    plan.value = { initialText, returnView: view.value };
  }

  async function commitPlan(episodeId: string | undefined, hasDraft: boolean): Promise<ViewName> {
    const returnView = plan.value?.returnView ?? view.value;
    plan.value = null;
    const access = projectsAccess();
    const work = access?.current() ?? null;
    if (episodeId && work) {
      try {
        await access!.setCurrentEpisode(episodeId);
      } catch {
        // The plan is committed; the episode choice is a convenience.
      }
    }
    const planned = planOf(work)?.productType;
    const target = planCommitTarget({ productType: typeof planned === 'string' ? planned : work?.productType, hasDraft, returnView });
    view.value = target;
    return target;
  }

  /** After mount: the view of the last session, unless the cover shows. */
  async function restore(): Promise<void> {
    if (coverShown.value || !restoring.value) {
      restoring.value = false;
      return;
    }
    try {
      const reopened = (await projectsAccess()?.restore()) ?? false;
      view.value = restoreTarget(lastView, reopened);
    } catch {
      view.value = 'launcher';
    } finally {
      restoring.value = false;
    }
  }

  return {
    view,
    productType,
    coverShown,
    restoring,
    plan,
    goTo,
    leaveCover,
    showCover,
    openCard,
    openWork,
    openPlan,
    commitPlan,
    restore,
  };
}

export type Navigation = ReturnType<typeof createNavigation>;
