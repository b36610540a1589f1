import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { effectScope } from 'vue';
import { withPlan } from '@/records/workPlan';
import { createNavigation } from './navigation';
import { type OpenWork, type ProjectsAccess, setProjectsAccess } from './projectsAccess';

/** The projects store's members as the shell sees them, recording what it was asked. */
function worksWith(works: Record<string, OpenWork>, last = '') {
  const calls: string[] = [];
  let current: OpenWork | null = null;
  const access: ProjectsAccess = {
    current: () => current,
    open: async (id) => {
      calls.push(`open ${id}`);
      current = works[id] ?? null;
      return current !== null;
    },
    closeCurrent: () => {
      calls.push('close');
      current = null;
    },
    restore: async () => (last ? access.open(last) : false),
    setCurrentEpisode: (id) => void calls.push(`episode ${id}`),
    setPlan: async () => false,
    lastSaveError: () => null,
    blobGet: async () => null,
    blobUrl: async () => null,
  };
  return { access, calls };
}

function navigation() {
  const scope = effectScope();
  const nav = scope.run(createNavigation)!;
  return nav;
}

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => setProjectsAccess(null));

describe('moving between views', () => {
  it('closes the open work when leaving for the works list or the launcher, not for the episodes', async () => {
    const cases: Array<[from: 'workspace' | 'episodes', to: 'episodes' | 'home' | 'launcher', closes: boolean]> = [
      ['workspace', 'episodes', false],
      ['workspace', 'home', true],
      ['workspace', 'launcher', true],
      ['episodes', 'home', true],
      ['episodes', 'launcher', true],
    ];
    for (const [from, to, closes] of cases) {
      const { access, calls } = worksWith({ w1: withPlan({ id: 'w1', name: '作品一' }, { sourceKind: 'script' }) });
      setProjectsAccess(access);
      const nav = navigation();
      await nav.openWork('w1', null);
      nav.view.value = from;
      await nav.goTo(to);
      expect(nav.view.value).toBe(to);
      expect(calls.includes('close'), `${from} → ${to}`).toBe(closes);
      expect(access.current() !== null, `${from} → ${to}`).toBe(!closes);
    }
  });

  it('opens a work into the workspace for narration, else the episodes, and asks for a plan when it has none', async () => {
    const { access } = worksWith({
      told: withPlan({ id: 'told', name: '解说' }, { sourceKind: 'narration' }),
      bare: { id: 'bare', name: '新作' },
      draft: { id: 'draft', name: '草稿', draft: true },
    });
    setProjectsAccess(access);
    const nav = navigation();
    expect(await nav.openWork('told', null)).toBe(true);
    expect([nav.view.value, nav.plan.value]).toEqual(['workspace', null]);
    await nav.openWork('draft', null);
    expect([nav.view.value, nav.plan.value]).toEqual(['episodes', null]);
    await nav.openWork('bare', null);
    expect(nav.view.value).toBe('episodes');
    expect(nav.plan.value).toEqual({ initialText: '', returnView: 'episodes' });
    expect(await nav.openWork('missing', null)).toBe(false);
  });

  it('restores the last view from storage once the last work re-opened, and falls back to the launcher', async () => {
    sessionStorage.setItem('pv_cover_shown', '1');
    const cases: Array<[lastView: string, lastWork: string, expected: string]> = [
      ['episodes', 'gone', 'launcher'],
      ['launcher', 'w1', 'workspace'],
      ['home', '', 'home'],
    ];
    for (const [lastView, lastWork, expected] of cases) {
      localStorage.setItem('palvo_last_view', lastView);
      localStorage.setItem('palvo_last_project', lastWork);
      setProjectsAccess(worksWith({ w1: { id: 'w1', name: 'x' } }, lastWork).access);
      const nav = navigation();
      expect(nav.restoring.value).toBe(lastWork !== '' || lastView !== 'launcher');
      await nav.restore();
      expect(nav.view.value, `${lastView} ${lastWork}`).toBe(expected);
      expect(nav.restoring.value).toBe(false);
    }
  });

  it('keeps the launcher when restoring fails, and skips the restore while the cover shows', async () => {
    localStorage.setItem('palvo_last_view', 'workspace');
    localStorage.setItem('palvo_last_project', 'w1');
    const { access } = worksWith({});
    setProjectsAccess({ ...access, restore: () => Promise.reject(new Error('磁盘不可读')) });
    const covered = navigation();
    expect(covered.coverShown.value).toBe(true);
    await covered.restore();
    expect([covered.view.value, covered.restoring.value]).toEqual(['launcher', false]);

    covered.leaveCover();
    expect(sessionStorage.getItem('pv_cover_shown')).toBe('1');
    const reloaded = navigation();
    expect(reloaded.coverShown.value).toBe(false);
    await reloaded.restore();
    expect([reloaded.view.value, reloaded.restoring.value]).toEqual(['launcher', false]);
  });

  it('commits a plan: the chosen episode becomes current and the view follows the plan rules', async () => {
    const { access, calls } = worksWith({ w1: withPlan({ id: 'w1', name: '漫画', productType: 'palvo' }, { productType: 'comic' }) });
    setProjectsAccess(access);
    const nav = navigation();
    await nav.openWork('w1', null);
    nav.openPlan('大纲');
    expect(await nav.commitPlan('ep2', false)).toBe('skill');
    expect(calls).toContain('episode ep2');
    expect(nav.plan.value).toBeNull();
  });
});
