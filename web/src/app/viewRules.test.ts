import { describe, expect, it } from 'vitest';
import { launcherTarget, planCommitTarget, restoreTarget } from './viewRules';

describe('view rules', () => {
  it('restores the last view only where the work it needs re-opened', () => {
    const cases: Array<[string, boolean, string]> = [
      ['drama', true, 'launcher'],
      ['coverstudio', true, 'launcher'],
      ['home', false, 'home'],
      ['skill', false, 'skill'],
      ['episodes', true, 'episodes'],
      ['episodes', false, 'launcher'],
      ['workspace', true, 'workspace'],
      ['workspace', false, 'launcher'],
      ['launcher', true, 'workspace'],
      ['launcher', false, 'launcher'],
      ['', true, 'workspace'],
      ['', false, 'launcher'],
    ];
    for (const [last, reopened, expected] of cases) {
      expect(restoreTarget(last, reopened), `${last || '(empty)'} reopened=${reopened}`).toBe(expected);
    }
  });

  it('leads a committed plan by product type, draft and the view it came from', () => {
    const cases: Array<[string | undefined, boolean, 'skill' | 'episodes' | 'workspace' | 'home', string]> = [
      ['comic', true, 'episodes', 'skill'],
      ['palvo', true, 'skill', 'workspace'],
      ['palvo', false, 'skill', 'skill'],
      ['ecom', false, 'episodes', 'episodes'],
      [undefined, false, 'home', 'workspace'],
      [undefined, false, 'workspace', 'workspace'],
    ];
    for (const [productType, hasDraft, returnView, expected] of cases) {
      expect(planCommitTarget({ productType, hasDraft, returnView }), `${productType} ${hasDraft} ${returnView}`).toBe(expected);
    }
  });

  it('opens the launcher cards into their views; the offline card goes nowhere', () => {
    expect(launcherTarget('drama')).toBeNull();
    expect(launcherTarget('comic')).toEqual({ view: 'home', productType: 'comic' });
    expect(launcherTarget('ecom')).toEqual({ view: 'home', productType: 'ecom' });
    expect(launcherTarget('skill')).toEqual({ view: 'skill', productType: 'palvo' });
  });
});
