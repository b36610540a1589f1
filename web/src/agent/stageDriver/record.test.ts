import { describe, expect, it } from 'vitest';
import { copySteps, PALVO_STEPS, stepsForWork, type PipelineMeta } from '@/pipeline';
import { toCurrentTable } from './record';

describe('a stored record brought to the current table', () => {
  const plan = { productType: 'palvo', sourceKind: 'novel', aspectRatio: '9:16' };
  const work = { productType: 'palvo', spec: plan };
  const staged = copySteps(Object.values(PALVO_STEPS));

  it.each([
    // The rule check of the staged table resumes at asset extraction; a novel
    // work must not go back to planning its episodes.
    ['spec_locked', 'assets_extract'],
    // The same stage under the id one week of builds wrote.
    ['plan_locked', 'assets_extract'],
    ['video_prompt_review', 'storyboard_bundle'],
    ['raw_saved', 'episode_plan'],
  ])('a record at %s resumes at %s', (stage, expected) => {
    const meta: PipelineMeta = { stage, mode: 'auto', steps: staged, failedStage: stage };
    const out = toCurrentTable(meta, work);
    expect([out.stage, out.failedStage]).toEqual([expected, expected]);
    expect(out.steps!.map((s) => s.id)).toEqual(stepsForWork('palvo', plan, 'pipeline_extract').map((s) => s.id));
    expect(out.steps!.some((s) => s.id === 'spec_locked')).toBe(false);
  });

  it('finds the plan of a work saved under the old key', () => {
    const meta: PipelineMeta = { stage: 'spec_locked', mode: 'auto', steps: staged };
    expect(toCurrentTable(meta, { productType: 'palvo', plan }).stage).toBe('assets_extract');
  });
});
