import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Obj } from '@/shell/values';
import {
  COMIC_STEPS,
  ECOM_STEPS,
  PALVO_BUNDLE_STEPS,
  PALVO_NARRATION_STEPS,
  decideBranchStage,
  initialStage,
  installWorksFunctions,
  narrationAutoSkip,
  narrationStateAfter,
  nextStageAfterTool,
  ownedAssetLine,
  resetWorksFunctionsForTest,
  skipCompleteStoryboard,
  skipReadyNarrationPrepare,
  stageComplete,
  stageDigest,
  stepsForWork,
  type PipelineMeta,
  type RunToolResult,
} from '.';
import { comicWork } from '@tests/support/fixtures/comicFixture';
import { withPlan } from '@/records/workPlan';

const ok = (tool: string, extra: Partial<RunToolResult> = {}): RunToolResult => ({ tool, ok: true, ...extra });

beforeEach(() => {
  installWorksFunctions({
    // A stand-in for the narration timeline check: ready when every shot
    // carries its window.
    validateNarrationShots: (shots) => (shots.every((s) => (s.narration as Obj).timelineEndMs) ? [] : ['缺少时间轴']),
  });
});
afterEach(() => resetWorksFunctionsForTest());

describe('comic page completion', () => {
  it('fails a page with a 16-character bubble and passes 15', () => {
    const work = comicWork(1, 2, 2);
    const text = (work.shots[1]!.bubbles as Obj[])[1]!;
    text.text = '一二三四五六七八九十一二三四五';
    expect(stageComplete('comic_page_prompts', work)).toBe(true);
    expect(stageComplete('comic_pagination_script', work)).toBe(true);
    text.text = '一二三四五六七八九十一二三四五六';
    expect(stageComplete('comic_page_prompts', work)).toBe(false);
  });

  it('holds narration bubbles to the panel edges and pages to their beats', () => {
    const work = comicWork(1, 2, 2);
    (work.shots[0]!.bubbles as Obj[])[0]!.placement = '画面中央';
    expect(stageComplete('comic_page_prompts', work)).toBe(false);
    (work.shots[0]!.bubbles as Obj[])[0]!.placement = '分格底部';
    expect(stageComplete('comic_page_prompts', work)).toBe(true);
    work.shots.pop();
    expect(stageComplete('comic_page_prompts', work)).toBe(false);
  });
});

describe('stage completion', () => {
  const character = { id: 'c', type: 'character', name: '林夕', imagePrompt: '少女', voiceProfile: '' };
  it.each<[string, Obj, boolean, string?]>([
    ['assets_extract', { assets: [{ id: 'v', type: 'voice' }] }, false],
    ['assets_extract', { assets: [character, { id: 'v', type: 'voice' }] }, true],
    ['comic_assets', { assets: [{ id: 'x', type: 'prop' }] }, true, 'user_owned'],
    ['comic_assets', { assets: [{ id: 'x', type: 'prop' }] }, false],
    ['assets_voice_fill', { assets: [character] }, false],
    ['assets_voice_fill', { assets: [character], voiceProfiles: [{ characterName: '林夕', voiceType: '清亮少女' }] }, true],
    ['narration_assets', { assets: [{ id: 'x', type: 'scene' }] }, true, 'user_owned'],
    ['storyboard_bundle', { shots: [] }, false],
    ['storyboard_bundle', { shots: [{ content: 'x' }, { gridPrompt: 'y' }] }, true],
    ['video_prompt', { shots: [{ content: 'x' }, { gridPrompt: 'y' }] }, false],
    ['ecom_video_prompt', { shots: [{ content: ' ' }] }, false],
    ['some_other_stage', { shots: [] }, true],
  ])('%s on %j is %s', (stage, work, done, assetSource) => {
    expect(stageComplete(stage, work, undefined, undefined, assetSource)).toBe(done);
  });

  it('answers true without a work, as the check itself is defined', () => {
    expect(stageComplete('storyboard_bundle', undefined)).toBe(true);
  });

  it('limits shot checks to the given episodes, and to the target episodes for page images', () => {
    const work = { shots: [{ episodeId: 'e1', gridPrompt: 'x', gridKey: 'k' }, { id: 's2', episodeId: 'e2' }] };
    expect(stageComplete('image_prompt', work, ['e1'])).toBe(true);
    expect(stageComplete('image_prompt', work, ['e9'])).toBe(false);
    expect(stageComplete('comic_page_images', work, undefined, { targetEpisodeIds: [' e1 '] })).toBe(true);
    expect(stageComplete('comic_page_images', work, undefined, { page: { skipped: ['s2'] } })).toBe(true);
    expect(stageComplete('comic_page_images', work)).toBe(false);
  });

  it('asks every e-commerce product for a good shot when there are several', () => {
    const assets = [
      { id: 'p', type: 'prop', name: '保温杯', imagePrompt: '杯子', imageKey: 'k1' },
      { id: 's', type: 'scene', name: '厨房', imagePrompt: '厨房' },
    ];
    const shot = (productId: string) => ({ productId, scriptContent: 'a', description: 'b', content: 'c', refIds: [' p '] });
    const products = [
      { id: 'p1', name: '保温杯', imageKeys: ['img1'] },
      { id: 'p2', name: '雨伞' },
    ];
    const work = withPlan({ assets, shots: [shot('p1')] }, { ecom: { products } });
    expect(stageComplete('ecom_storyboard', work)).toBe(false);
    work.shots.push(shot('p2'));
    expect(stageComplete('ecom_storyboard', work)).toBe(true);
    // A product with images needs its prop asset to carry an image.
    assets[0]!.imageKey = '';
    expect(stageComplete('ecom_storyboard', work)).toBe(false);
  });
});

describe('advance decision', () => {
  const meta = (stage: string, steps: readonly unknown[] | undefined, extra: Partial<PipelineMeta> = {}): PipelineMeta => ({
    stage,
    steps: steps as PipelineMeta['steps'],
    mode: 'auto',
    ...extra,
  });

  it('does not advance without a work', () => {
    const p = meta('storyboard_bundle', PALVO_BUNDLE_STEPS);
    const results = [ok('audit_asset_refs'), ok('write_shots_bulk')];
    expect(nextStageAfterTool(p, 'write_shots_bulk', true, undefined, results)).toBeUndefined();
    expect(nextStageAfterTool(p, 'write_shots_bulk', true, { shots: [{ content: 'x' }] }, results)).toBe('handoff_edit');
    expect(nextStageAfterTool(p, 'write_shots_bulk', true, { shots: [{ content: 'x' }] }, [ok('write_shots_bulk')])).toBeUndefined();
    expect(nextStageAfterTool(p, 'write_shots_bulk', false, { shots: [{ content: 'x' }] }, results)).toBeUndefined();
    expect(nextStageAfterTool(p, 'write_shots_bulk', true, { shots: [{ content: 'x' }] }, results, false)).toBeUndefined();
  });

  it('needs a passing audit after the last narration batch', () => {
    const p = meta('narration_prompt_bundle', PALVO_NARRATION_STEPS, {
      narrationState: { sourceReady: true, assetsReady: true, promptBundleReady: false, updatedAt: 0 },
    });
    const work = { shots: [{ narration: { timelineEndMs: 1000 }, gridPrompt: 'g', content: 'c' }] };
    const write = ok('write_narration_shots');
    const audit = ok('audit_asset_refs');
    expect(nextStageAfterTool(p, 'write_narration_shots', true, work, [write, audit, write])).toBeUndefined();
    expect(nextStageAfterTool(p, 'audit_asset_refs', true, work, [write, audit, write, { ...audit, ok: false }])).toBeUndefined();
    expect(nextStageAfterTool(p, 'audit_asset_refs', true, work, [write, audit, write, audit])).toBe('handoff_edit');
    const notReady = { ...p, narrationState: { ...p.narrationState!, assetsReady: false } };
    expect(nextStageAfterTool(notReady, 'audit_asset_refs', true, work, [write, audit])).toBeUndefined();
  });

  it('restarts script_adapt until every episode has its own script', () => {
    const p = meta('script_adapt', PALVO_BUNDLE_STEPS);
    const work = (artifacts: string[]) => ({ episodes: [{ id: 'e1', index: 1 }, { id: 'e2', index: 2 }], outputArtifacts: artifacts });
    const save = ok('save_output');
    expect(nextStageAfterTool(p, 'save_output', true, work(['outputs/02_编辑部/04_剧本/第1集.md']), [save])).toBe('script_adapt');
    expect(
      nextStageAfterTool(p, 'save_output', true, work(['outputs/02_编辑部/04_剧本/第12集.md', 'outputs/02_编辑部/04_剧本/第 2 集.md']), [save]),
    ).toBe('script_adapt');
    const both = work(['outputs\\02_编辑部\\04_剧本\\第1集.md']);
    expect(nextStageAfterTool(p, 'save_output', true, both, [ok('save_output', { artifact: 'outputs/x/第2集-剧本.md' })])).toBe('assets_extract');
    expect(nextStageAfterTool(p, 'write_file', true, both, [ok('write_file')])).toBeUndefined();
  });

  it('restarts the comic rewrite until every planned issue has beats', () => {
    const p = meta('comic_source_rewrite', COMIC_STEPS);
    const work = (withBeats: number) =>
      withPlan(
        { storyPlan: { unit: 'issue', units: Array.from({ length: withBeats }, (_, i) => ({ index: i + 1, beats: [{}] })) } },
        { productType: 'comic', comic: { issueTotal: 3 } },
      );
    expect(nextStageAfterTool(p, 'save_output', true, work(2), [ok('save_output')])).toBe('comic_source_rewrite');
    expect(nextStageAfterTool(p, 'save_output', true, work(3), [ok('save_output')])).toBe('comic_assets');
  });

  it('advances the e-commerce brief only with both a brief and an ad script', () => {
    const p = meta('ecom_brief', ECOM_STEPS);
    const brief = ok('save_output', { artifact: 'outputs/06_广告部/01_Brief/卖点.md' });
    const script = ok('write_file', { artifact: 'outputs/06_广告部/02_广告脚本/脚本.md' });
    expect(nextStageAfterTool(p, 'save_output', true, {}, [brief])).toBeUndefined();
    expect(nextStageAfterTool(p, 'write_file', true, {}, [brief, script])).toBe('ecom_storyboard');
  });

  it('keeps a work whose user brings the assets out of the storyboard until it has some', () => {
    const steps = stepsForWork('palvo', { sourceKind: 'script' }, 'user_owned');
    const p = meta('assets_voice_fill', steps as unknown[], { assetSource: 'user_owned' });
    const results = [ok('append_new_assets'), ok('write_voice_profiles')];
    expect(nextStageAfterTool(p, 'write_voice_profiles', true, { assets: [] }, results)).toBeUndefined();
    expect(nextStageAfterTool(p, 'write_voice_profiles', true, { assets: [{ id: 'p', type: 'prop' }] }, results)).toBe('storyboard_bundle');
    expect(ownedAssetLine(steps)).toBe(true);
    expect(ownedAssetLine(PALVO_BUNDLE_STEPS)).toBe(false);
  });

  it('skips the narration assets stage once its work is done', () => {
    const state = { sourceReady: true, assetsReady: false, promptBundleReady: false, updatedAt: 0 };
    const p = meta('narration_assets', PALVO_NARRATION_STEPS, { narrationState: state, assetSource: 'pipeline_extract' });
    const work = { assets: [{ id: 'a', type: 'character', imagePrompt: '少女' }] };
    expect(narrationAutoSkip(p, work)).toBe('narration_prompt_bundle');
    expect(narrationAutoSkip({ ...p, mode: 'edit' }, work)).toBeUndefined();
    expect(narrationAutoSkip({ ...p, assetSource: 'user_owned' }, work)).toBeUndefined();
    expect(nextStageAfterTool(p, 'read_file', true, work, [ok('read_file')])).toBe('narration_prompt_bundle');
  });
});

describe('branches, entry skips and digests', () => {
  it('routes the branch stages by the plan', () => {
    expect(decideBranchStage('episode_plan', [ok('save_output')], { sourceKind: 'script' })).toEqual({ next: undefined, errorMsg: '' });
    expect(decideBranchStage('episode_plan', [ok('write_story_plan')], { sourceKind: 'script' })).toEqual({
      next: 'assets_extract',
      errorMsg: '',
    });
    expect(decideBranchStage('episode_plan', [ok('write_story_plan')], undefined).errorMsg).toBe(
      '分集规划已完成，但无法读取项目信息（projectId 未匹配），流水线分支路由中止。请关闭并重新打开项目后继续。',
    );
    expect(decideBranchStage('raw_saved', [], { productType: 'ecom' }).next).toBe('ecom_brief');
    expect(decideBranchStage('raw_saved', [], null)).toEqual({
      next: undefined,
      errorMsg: '流水线停在规划窗占位阶段，但无法读取项目信息（projectId 未匹配）。请关闭并重新打开项目后继续。',
    });
  });

  it('starts a table at the plan\'s first stage when the table holds it', () => {
    expect(initialStage({ productType: 'comic' }, PALVO_BUNDLE_STEPS)).toBe('episode_plan');
    expect(initialStage({ sourceKind: 'script' }, stepsForWork('palvo', { sourceKind: 'script' }))).toBe('assets_extract');
    expect(initialStage({ sourceKind: 'narration' }, PALVO_NARRATION_STEPS)).toBe('narration_prepare');
    expect(initialStage({}, [])).toBe('handoff_edit');
  });

  it('skips a ready narration timeline and moves a finished storyboard on, never without a work', () => {
    const plan = { sourceKind: 'narration', narration: { timelineEndMs: 1000, sourceHash: 'ab' } };
    const shots = [{ index: 1, narration: { timelineEndMs: 1000 } }];
    expect(skipReadyNarrationPrepare('narration_prepare', withPlan({ shots }, plan) as never)).toBe('narration_assets');
    expect(skipReadyNarrationPrepare('narration_prepare', withPlan({ shots: [{ index: 1, narration: {} }] }, plan) as never)).toBe(
      'narration_prepare',
    );
    expect(skipReadyNarrationPrepare('narration_prepare', withPlan({ shots: [] }, plan) as never)).toBe('narration_prepare');
    const withVideo = [...ECOM_STEPS, { ...ECOM_STEPS[1]!, id: 'ecom_video_prompt' }];
    expect(skipCompleteStoryboard('ecom_storyboard', undefined, withVideo)).toBe('ecom_storyboard');
    expect(narrationStateAfter(undefined, 'narration_assets', withPlan({}, plan), 5)).toEqual({
      sourceReady: true,
      assetsReady: true,
      promptBundleReady: false,
      sourceHash: 'ab',
      updatedAt: 5,
    });
  });

  it('records a finished stage in one line', () => {
    const results = [
      ok('write_shots', { detail: '写入 3 镜', artifact: 'outputs/a.md' }),
      { tool: 'read_file', ok: false, detail: '失败' },
      ok('save_output', { detail: '存档' }),
    ];
    expect(stageDigest('storyboard_bundle', results, PALVO_BUNDLE_STEPS, 7)).toEqual({
      stage: 'storyboard_bundle',
      summary: '[视觉部·整份视觉产出] 完成 2 次工具调用（写入 3 镜；存档）；产物 1 个',
      artifacts: ['outputs/a.md'],
      at: 7,
    });
    expect(stageDigest('nowhere', [ok('x', { detail: '长'.repeat(600) })], PALVO_BUNDLE_STEPS).summary).toHaveLength(500);
  });
});
