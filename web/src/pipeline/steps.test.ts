import { existsSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  COMIC_STEPS,
  ECOM_DENY_TOOLS,
  ECOM_STEPS,
  PALVO_BUNDLE_STEPS,
  PALVO_LINE_ENTRY,
  PALVO_NARRATION_STEPS,
  PALVO_STEPS,
  PIPELINE_DENY_TOOLS,
  PRESENTATION_FORM_DOCS,
  assetsVoiceFillStep,
  checkStepTable,
  comicOwnedAssetsStep,
  completeSteps,
  copySteps,
  getStepDef,
  isLegacyComicSteps,
  isLegacyEcomSteps,
  isLegacyPalvoSteps,
  narrationAssetsStep,
  scriptStyleDoc,
  stepSkillDocs,
  stepsForWork,
  type PipelineStep,
} from '.';

const ids = (steps: readonly PipelineStep[]): string[] => steps.map((s) => s.id);

function bare(id: string, next: string): PipelineStep {
  return { id, dept: '', label: '', skills: [], toolsAllow: [], toolsDeny: [], reads: [], writes: [], exitCheck: '', next };
}

describe('step tables', () => {
  it('completes an empty list with exactly the two system stages', () => {
    const steps = completeSteps([], 'X');
    expect(ids(steps)).toEqual(['handoff_edit', 'failed']);
    expect(steps[0]).toEqual(PALVO_STEPS.handoff_edit);
    expect(steps[0]).not.toBe(PALVO_STEPS.handoff_edit);
  });

  it('refuses a step pointing at a stage outside the table with the full text', () => {
    expect(() => checkStepTable([bare('a', 'b'), bare('c', 'c')], 'T')).toThrow(new Error(
      '【步骤表完整性】T 的 step「a」的 next 指向「b」，但该阶段不在本表内。（本表阶段：a, c）这会让 getStepDef(\'b\') 返回 undefined，流水线在此阶段后静默卡死——请把「b」补进本表或修正 next。',
    ));
    expect(() => checkStepTable([bare('a', '')], 'T')).toThrow(new Error(
      '【步骤表完整性】T 的 step「a」缺少 next 字段：链路无法推进，会让 getStepDef 找不到下一阶段而静默卡死。',
    ));
  });

  it('names the branch targets a branching table lacks', () => {
    const table = [bare('raw_saved', 'branch'), bare('script_adapt', 'assets_extract'), bare('assets_extract', 'script_adapt')];
    expect(() => checkStepTable(table, 'B')).toThrow(new Error(
      '【步骤表完整性】B 含 next=\'branch\' 的分流步骤，但 branch 的合法去向阶段缺失：synced。（branch 由 decideBranchStage / stageBySourceKind 分流到 script_adapt / assets_extract / synced，缺失阶段会让分流落点 getStepDef 返回 undefined 卡死——请把缺失阶段补进本表。）',
    ));
    // A step pointing at itself passes only because its id is in the table.
    expect(() => checkStepTable([bare('loop', 'loop')], 'S')).not.toThrow();
  });

  it('keeps the fixed tables frozen and hands out independent copies', () => {
    expect(() => (COMIC_STEPS as PipelineStep[]).push(bare('x', 'x'))).toThrow(TypeError);
    expect(() => COMIC_STEPS[0]!.toolsAllow.push('run_terminal')).toThrow(TypeError);
    expect(() => {
      (PALVO_STEPS.synced as PipelineStep).next = 'failed';
    }).toThrow(TypeError);
    const copy = copySteps(PALVO_BUNDLE_STEPS);
    copy[0]!.skills.push('extra');
    expect(PALVO_BUNDLE_STEPS[0]!.skills).not.toContain('extra');
    expect('advanceOn' in copy[1]!).toBe(false);
    expect(copy[0]!.advanceOn).toEqual(['write_story_plan']);
  });

  it('holds the documented shapes: deny-list sizes, no failed step in comic and e-commerce', () => {
    expect(PIPELINE_DENY_TOOLS).toHaveLength(14);
    expect(ECOM_DENY_TOOLS).toHaveLength(7);
    expect(ids(COMIC_STEPS)).toEqual(['comic_source_rewrite', 'comic_assets', 'comic_page_prompts', 'comic_page_images', 'handoff_edit']);
    expect(ids(ECOM_STEPS)).toEqual(['ecom_brief', 'ecom_storyboard', 'handoff_edit']);
    expect(ids(PALVO_BUNDLE_STEPS)).toEqual([
      'episode_plan',
      'script_adapt',
      'assets_extract',
      'storyboard_bundle',
      'handoff_edit',
      'failed',
    ]);
    expect(PALVO_BUNDLE_STEPS.map((s) => s.next)).toEqual([
      'script_adapt',
      'assets_extract',
      'storyboard_bundle',
      'handoff_edit',
      'handoff_edit',
      'failed',
    ]);
    expect(ids(PALVO_NARRATION_STEPS)).toEqual([
      'narration_prepare',
      'narration_assets',
      'narration_prompt_bundle',
      'handoff_edit',
      'failed',
    ]);
  });

  it('names only documents that the built-in QV content holds', () => {
    const root = path.resolve(__dirname, '../../../resources/content/qv');
    const named = new Set<string>([PALVO_LINE_ENTRY, ...Object.values(PRESENTATION_FORM_DOCS), scriptStyleDoc('h3-all-purpose-general'), scriptStyleDoc()]);
    const tables = [
      Object.values(PALVO_STEPS),
      COMIC_STEPS,
      ECOM_STEPS,
      PALVO_BUNDLE_STEPS,
      PALVO_NARRATION_STEPS,
      [narrationAssetsStep(true), assetsVoiceFillStep('x'), comicOwnedAssetsStep('x')],
    ];
    for (const table of tables) for (const s of table) for (const doc of s.skills) named.add(doc);
    const missing = [...named].filter((doc) => !existsSync(path.join(root, doc.replace(/^QV\//, ''))));
    expect(missing).toEqual([]);
  });
});

describe('step table selection', () => {
  it.each([
    // line, asset source, source kind, stage ids
    ['ecom', 'user_owned', 'novel', ['ecom_brief', 'ecom_storyboard', 'handoff_edit']],
    ['comic', '', 'novel', ['comic_source_rewrite', 'comic_assets', 'comic_page_prompts', 'comic_page_images', 'handoff_edit']],
    ['palvo', '', 'novel', ['episode_plan', 'script_adapt', 'assets_extract', 'storyboard_bundle', 'handoff_edit', 'failed']],
    ['palvo', '', 'script', ['assets_extract', 'storyboard_bundle', 'handoff_edit', 'failed']],
    ['palvo', '', 'storyboard', ['handoff_edit', 'failed']],
    ['palvo', '', 'narration', ['narration_prepare', 'narration_assets', 'narration_prompt_bundle', 'handoff_edit', 'failed']],
    ['palvo', 'user_owned', 'novel', ['episode_plan', 'script_adapt', 'assets_voice_fill', 'storyboard_bundle', 'handoff_edit', 'failed']],
    ['palvo', 'user_owned', 'script', ['assets_voice_fill', 'storyboard_bundle', 'handoff_edit', 'failed']],
    ['palvo', 'user_owned', 'storyboard', ['assets_voice_fill', 'handoff_edit', 'failed']],
    ['palvo', 'user_owned', 'narration', ['narration_prepare', 'narration_assets', 'narration_prompt_bundle', 'handoff_edit', 'failed']],
    ['drama', '', 'novel', ['episode_plan', 'script_adapt', 'assets_extract', 'storyboard_bundle', 'handoff_edit', 'failed']],
  ])('%s line, source %s, kind %s', (line, assetSource, sourceKind, expected) => {
    const steps = stepsForWork(line, { sourceKind }, assetSource);
    expect(ids(steps)).toEqual(expected);
  });

  it('hands out the fixed tables themselves and builds per-work tables as checked copies', () => {
    expect(stepsForWork('ecom')).toBe(ECOM_STEPS);
    expect(stepsForWork(null, { productType: 'comic' })).toBe(COMIC_STEPS);
    expect(stepsForWork(undefined, {})).toBe(PALVO_BUNDLE_STEPS);
    const owned = stepsForWork('comic', { assetSource: 'user_owned' });
    const assets = getStepDef('comic_assets', owned)!;
    expect(assets.label).toBe('差集补卡');
    expect(assets.next).toBe('comic_page_prompts');
    expect(assets.toolsAllow).not.toContain('write_assets');
    // The owned tables chain through the voice fill and stop at the right place.
    const novel = stepsForWork('palvo', { sourceKind: 'novel' }, 'user_owned');
    expect(getStepDef('script_adapt', novel)!.next).toBe('assets_voice_fill');
    expect(getStepDef('assets_voice_fill', stepsForWork('palvo', { sourceKind: 'storyboard', assetSource: 'user_owned' }))!.next).toBe('handoff_edit');
    const narration = stepsForWork('palvo', { sourceKind: 'narration' }, 'user_owned');
    expect(getStepDef('narration_assets', narration)!.toolsAllow).toContain('append_new_assets');
  });

  it('looks steps up by alias, then id, and falls back on the library without a table', () => {
    expect(getStepDef('comic_asset_images', COMIC_STEPS)!.id).toBe('comic_page_images');
    expect(getStepDef('ecom_script', ECOM_STEPS)!.id).toBe('ecom_brief');
    expect(getStepDef('failed', COMIC_STEPS)).toBeUndefined();
    expect(getStepDef('synced')).toBe(PALVO_STEPS.synced);
    expect(getStepDef('synced', [])).toBe(PALVO_STEPS.synced);
    expect(getStepDef('constructor')).toBeUndefined();
    expect(getStepDef('nowhere', ECOM_STEPS)).toBeUndefined();
  });

  it('tells stored tables of older layouts', () => {
    expect(isLegacyPalvoSteps(undefined)).toBe(true);
    expect(isLegacyPalvoSteps(Object.values(PALVO_STEPS))).toBe(true);
    expect(isLegacyPalvoSteps(PALVO_BUNDLE_STEPS)).toBe(false);
    expect(isLegacyComicSteps(COMIC_STEPS)).toBe(false);
    expect(isLegacyComicSteps([...COMIC_STEPS, bare('comic_asset_images', 'handoff_edit')])).toBe(true);
    expect(isLegacyComicSteps(COMIC_STEPS.map((s) => (s.id === 'comic_assets' ? { ...s, next: 'comic_page_images' } : s)))).toBe(true);
    expect(isLegacyEcomSteps(ECOM_STEPS)).toBe(false);
    expect(isLegacyEcomSteps([...ECOM_STEPS, bare('ecom_compliance_review', 'handoff_edit')])).toBe(true);
    expect(isLegacyEcomSteps(ECOM_STEPS.filter((s) => s.id !== 'ecom_storyboard'))).toBe(true);
  });
});

describe('stage documents', () => {
  const h3 = { videoPromptEmployeeRef: { skillPackageId: 'protected:QV', employeeId: 'h3-all-purpose-general' } };

  it('puts the line entry first and the employee script style last for script_adapt', () => {
    expect(stepSkillDocs('script_adapt', h3, PALVO_BUNDLE_STEPS)).toEqual([
      PALVO_LINE_ENTRY,
      'QV/references/2-编辑部/剧本-小说转剧本/03-剧本转化.md',
      'QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_电影叙述.md',
    ]);
    expect(stepSkillDocs('script_adapt', {}, PALVO_BUNDLE_STEPS).at(-1)).toBe(
      'QV/references/2-编辑部/剧本-小说转剧本/风格款/剧本_短剧快节奏.md',
    );
  });

  it('prefixes other lines only when no table is given, and never the voice fill', () => {
    const comic = { productType: 'comic' };
    expect(stepSkillDocs('comic_assets', comic, COMIC_STEPS)[0]).toBe('QV/references/4-视觉部/图片组/SKILL.md');
    expect(stepSkillDocs('synced', comic)[0]).toBe(PALVO_LINE_ENTRY);
    const owned = stepsForWork('palvo', { sourceKind: 'script' }, 'user_owned');
    expect(stepSkillDocs('assets_voice_fill', {}, owned)).toEqual(['QV/references/4-视觉部/资产组/资产补提取.md']);
    expect(stepSkillDocs('storyboard_bundle', {}, PALVO_BUNDLE_STEPS)).toEqual([]);
    expect(stepSkillDocs('nowhere', {}, PALVO_BUNDLE_STEPS)).toEqual([]);
  });

  it('adds the presentation form and a sound bundle path to the e-commerce storyboard', () => {
    const plan = (bundleSkillPath: string) => ({
      productType: 'ecom',
      ecom: { creatorType: 'unboxing' },
      videoPromptEmployeeOptions: { bundleSkillPath },
    });
    const base = [
      'QV/references/6-广告部/电商带货/SKILL.md',
      'QV/references/6-广告部/电商带货/UGC与口播分镜.md',
      'QV/references/6-广告部/电商带货/带货视频提示词.md',
      'QV/references/6-广告部/电商带货/呈现形态/开箱测评.md',
    ];
    expect(stepSkillDocs('ecom_storyboard', plan(' QV\\员工\\模板.MD '), ECOM_STEPS)).toEqual([...base, 'QV/员工/模板.MD']);
    expect(stepSkillDocs('ecom_storyboard', plan('QV/员工/../模板.md'), ECOM_STEPS)).toEqual(base);
    expect(stepSkillDocs('ecom_storyboard', plan('QV/员工/模板.txt'), ECOM_STEPS)).toEqual(base);
    // Without an ecom part the default form stands in.
    expect(stepSkillDocs('ecom_brief', { productType: 'ecom' }, ECOM_STEPS).at(-1)).toBe(
      'QV/references/6-广告部/电商带货/呈现形态/产品展示.md',
    );
  });
});
