import { describe, expect, it } from 'vitest';
import { TEMPLATE_FORMAT_GUIDE } from '@/media/assetTemplates';
import {
  affixPatch,
  canSaveDraft,
  choiceCaption,
  currentChoice,
  deleteTemplate,
  draftOf,
  guideInBody,
  listedTemplates,
  saveDraft,
  scopeChoices,
  typeOptions,
  variableReport,
  withChoice,
} from './assetPromptConfig';

const ink = {
  id: 'custom-character-ink',
  name: '水墨角色',
  description: '自定义模版',
  assetTypes: ['character'],
  outputTarget: 'asset_image_prompt',
  promptTemplate: '水墨风格，{asset_prompt}',
  builtin: false,
};
const ruin = { ...ink, id: 'custom-scene-ruin', name: '废墟', assetTypes: ['scene'], promptTemplate: '废墟 {asset_prompt} {aspect_ratio}' };
const NOW = 1_700_000_000_000;

describe('default template rows', () => {
  it("offers a type's built-in templates and only that type's user templates, each once", () => {
    const options = typeOptions('scene', [ink, ruin, ruin]);
    expect(options.map((o) => o.v)).toEqual(['scene-concept', 'custom-scene-ruin']);
    expect(typeOptions('character', [ink, ruin]).map((o) => o.v)).toContain('custom-character-ink');
    // A template drawn with its own style says so.
    expect(typeOptions('character', []).find((o) => o.v === 'character-live-action-blur-sheet')?.t).toBe('真人转面五视图（面部模糊）（自带画风）');
  });

  it('shows the choice, else the default, with the user template name or the id under it', () => {
    const choices = scopeChoices({ assetImageTemplates: { character: 'custom-character-ink', scene: '', prop: 7 }, model: {} });
    expect(choices).toEqual({ character: 'custom-character-ink' });
    const rows = (['character', 'scene', 'prop'] as const).map((t) => {
      const id = currentChoice(choices, t);
      return [id, choiceCaption(id, [ink])];
    });
    expect(rows).toEqual([
      ['custom-character-ink', '水墨角色'],
      ['scene-concept', 'scene-concept'],
      ['prop-design-sheet', 'prop-design-sheet'],
    ]);
    expect(scopeChoices(undefined)).toEqual({});
  });

  it('stores a choice per type and removes the entry for an empty choice', () => {
    const one = withChoice({}, 'scene', 'custom-scene-ruin');
    expect(one).toEqual({ scene: 'custom-scene-ruin' });
    expect(withChoice(one, 'prop', 'prop-design-sheet')).toEqual({ scene: 'custom-scene-ruin', prop: 'prop-design-sheet' });
    expect(withChoice(one, 'scene', '')).toEqual({});
  });
});

describe('the user template list', () => {
  it('lists own templates with a text and a known type, with name, type and length', () => {
    const stored = [
      ink,
      { ...ink, id: 'b', builtin: true },
      { ...ink, id: 'c', promptTemplate: '   ' },
      { ...ink, id: 'd', assetTypes: ['voice'] },
      { ...ink, id: '', name: '无编号' },
      'junk',
      { ...ruin, id: 'e', name: ' ', promptTemplate: '𠀀字{asset_prompt}' },
    ];
    expect(listedTemplates(stored)).toEqual([
      { id: 'custom-character-ink', name: '水墨角色', typeLabel: '角色', length: 19 },
      // Length in characters: the supplementary-plane character counts once.
      { id: 'e', name: '未命名', typeLabel: '场景', length: 16 },
    ]);
  });
});

describe('saving a template from the editor', () => {
  it('adds a new template with a time-based id and chooses it for its type', () => {
    const r = saveDraft({ name: ' 赛博道具 ', assetType: 'prop', promptTemplate: '<!-- 备注 -->\n赛博 {asset_prompt}\n' }, '', [ink], { character: ink.id }, NOW);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.template).toEqual({
      id: 'custom-prop-' + NOW.toString(36),
      name: '赛博道具',
      description: '自定义模版',
      assetTypes: ['prop'],
      outputTarget: 'asset_image_prompt',
      promptTemplate: '赛博 {asset_prompt}',
      builtin: false,
    });
    expect(r.updated).toBe(false);
    expect(r.templates).toEqual([ink, r.template]);
    expect(r.choices).toEqual({ character: ink.id, prop: r.template.id });
  });

  it('replaces the edited template in place, keeping its name, and moves its choice when its type changes', () => {
    const r = saveDraft({ name: '水墨角色', assetType: 'scene', promptTemplate: '水墨山水 {asset_prompt}' }, ink.id, [ink, ruin], { character: ink.id, prop: 'prop-design-sheet' }, NOW);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.updated).toBe(true);
    expect(r.templates.map((t) => (t as { id: string }).id)).toEqual([ink.id, ruin.id]);
    expect((r.templates[0] as { assetTypes: string[] }).assetTypes).toEqual(['scene']);
    expect(r.choices).toEqual({ prop: 'prop-design-sheet', scene: ink.id });
  });

  it.each([
    ['an empty name', { name: '  ', promptTemplate: '{asset_prompt}' }, '模板名称不能为空'],
    ['a body of comments only', { name: '新', promptTemplate: '<!-- 空 -->' }, '模版正文不能为空'],
    ['the name of a built-in template', { name: '场景环境图', promptTemplate: '{asset_prompt}' }, '模板名称重复：场景环境图'],
    ["another user template's name in other case", { name: 'INK', promptTemplate: '{asset_prompt}' }, '模板名称重复：INK'],
    [
      'unknown variables',
      { name: '新', promptTemplate: '{asset_prompt} {Face} {mood} {mood}' },
      '正文里这些变量认不出来：{Face}、{mood}。它们出图时会被静默清空，请改成软件认得的变量名，或去掉花括号。',
    ],
  ])('refuses %s with the rule text', (_what, draft, error) => {
    const r = saveDraft({ assetType: 'character', ...draft }, '', [{ ...ink, name: 'ink' }], {}, NOW);
    expect(r).toEqual({ ok: false, error });
  });

  it('accepts historical variable names', () => {
    expect(saveDraft({ name: '旧', assetType: 'character', promptTemplate: '{asset_prompt}{face}' }, '', [], {}, NOW).ok).toBe(true);
  });

  it('enables saving only with a name, a body and no unknown variable', () => {
    const cases: Array<[string, string, boolean]> = [
      ['名', '{asset_prompt}', true],
      ['名', '没有变量也可保存', true],
      [' ', '{asset_prompt}', false],
      ['名', ' \n ', false],
      ['名', '{asset_prompt} {nope}', false],
      ['名', '{hair}', true],
    ];
    for (const [name, promptTemplate, want] of cases) expect([name, promptTemplate, canSaveDraft({ name, assetType: 'prop', promptTemplate })]).toEqual([name, promptTemplate, want]);
  });

  it('reads a stored template back into a draft', () => {
    expect(draftOf([ink, ruin], ruin.id)).toEqual({ name: '废墟', assetType: 'scene', promptTemplate: ruin.promptTemplate });
    expect(draftOf([ink], 'gone')).toBeNull();
  });

  it('reports the known variables once in order and the unknown ones', () => {
    expect(variableReport('{style_prompt}{asset_prompt}{style_prompt}{hair}{x1}')).toEqual({ matched: ['style_prompt', 'asset_prompt'], unknown: ['x1'] });
  });
});

describe('deleting a template', () => {
  it('removes it from the list and from every choice that named it', () => {
    const r = deleteTemplate(ink.id, [ink, ruin], { character: ink.id, scene: ruin.id, prop: ink.id });
    expect(r.templates).toEqual([ruin]);
    expect(r.choices).toEqual({ scene: ruin.id });
    expect(deleteTemplate(' ', [ink], {}).templates).toEqual([ink]);
  });
});

describe('the format guide in the body field', () => {
  it('fills an empty field with the guide and keeps typed text as the wishes', () => {
    expect(guideInBody('  ')).toBe(TEMPLATE_FORMAT_GUIDE);
    const filled = guideInBody(' 要水墨风的角色四视图 ');
    expect(filled.startsWith('# 资产出图模版格式说明（贴给 AI，让它把你的要求整理成这个格式）')).toBe(true);
    expect(filled.endsWith('## 我的要求\n\n要水墨风的角色四视图\n')).toBe(true);
    expect(filled).not.toContain('（在这里写你想要的出图效果）');
  });
});

describe('the asset prompt affixes', () => {
  it('gives the trimmed texts when either changed, and nothing otherwise', () => {
    const stored = { assetPromptPrefix: '高清', assetPromptSuffix: '' };
    expect(affixPatch(stored, ' 高清 ', '')).toBeNull();
    expect(affixPatch(stored, '高清', '  无水印\n')).toEqual({ assetPromptPrefix: '高清', assetPromptSuffix: '无水印' });
    expect(affixPatch(stored, '', '')).toEqual({ assetPromptPrefix: '', assetPromptSuffix: '' });
  });
});
