import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSkillsHost } from '@tests/support/fixtures/skillsFixture';
import {
  type PackReader,
  buildUserTemplate,
  loadPackTemplates,
  pickTemplate,
  readPackText,
  renderAssetPrompt,
  renderTemplate,
  resetAssetTemplates,
  shotGridLayout,
  templateChoices,
  templateList,
  withPromptAffixes,
} from './assetTemplates';

function pagedReader(text: string, size: number, stuckAt?: number): PackReader {
  const points = Array.from(text);
  return async ({ offset }) => {
    const end = Math.min(points.length, offset + size);
    const truncated = end < points.length;
    return { content: points.slice(offset, end).join(''), truncated, nextOffset: truncated ? (stuckAt === offset ? offset : end) : null, totalChars: points.length };
  };
}

describe('asset-image template rendering', () => {
  afterEach(() => resetAssetTemplates());

  it('drops emptied labels and fields, keeps a label followed by a list, and tidies blank lines', () => {
    const body = [
      '{style_prompt}',
      '【性别】{gender}',
      '【资产】{asset_name}。性别：{gender}。状态：{variant_label}。',
      '普通行 性别：。留着',
      '【常见坏图，逐条避免】',
      '- 三个视图身高不一致',
      '',
      '',
      '段落二 {face} {nope}',
      '',
      '段落三 {aspect_ratio}',
    ].join('\n');
    const out = renderTemplate(body, { name: ' 林夏 ', type: 'character' }, { enabled: true, prompt: ' ' }, {});
    expect(out).toBe(
      ['【资产】林夏。', '普通行 性别：。留着', '【常见坏图，逐条避免】', '- 三个视图身高不一致', '段落二', '', '段落三 按当前面板选择'].join('\n'),
    );
  });

  it('writes the inheritance rules of a derived character, scene and prop', () => {
    const rule = (asset: Record<string, unknown>) => renderTemplate('{inheritance_rules}', asset, null);
    expect(rule({ type: 'character', name: '林夏｜老年' })).toContain('允许身高或体型作合理变化');
    expect(rule({ type: 'character', name: '林夏｜受伤' })).toBe(
      '【父角色继承】父角色：林夏。变化描述：受伤。继承父角色五官、发型和身份特征。未明确要求身体变化，必须保持身高、体型和身体比例不变。',
    );
    expect(rule({ type: 'scene', baseAssetName: '天台', name: '天台夜' })).toContain('【父资产继承】父场景：天台。变化描述：未填写。');
    expect(rule({ type: 'prop', name: '剑' })).toBe('');
  });

  it('checks user templates and picks with a fallback', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const ok = buildUserTemplate({ id: 'custom-character-1', name: '我的', assetType: 'character', promptTemplate: '---\nx: 1\n---\n{asset_prompt} {face}<!-- c -->' });
    expect(ok).toEqual({
      id: 'custom-character-1',
      name: '我的',
      description: '自定义模版',
      assetTypes: ['character'],
      outputTarget: 'asset_image_prompt',
      promptTemplate: '{asset_prompt} {face}',
      builtin: false,
    });
    expect(() => buildUserTemplate({ id: 'a', name: '道具单图'.replace('道', '道'), promptTemplate: 'x' })).toThrow('模板名称重复：道具单图');
    expect(() => buildUserTemplate({ id: 'a', name: 'b', promptTemplate: '{x1} {x1} {asset_name} {y}' })).toThrow(
      '正文里这些变量认不出来：{x1}、{y}。',
    );
    expect(templateList([ok]).at(-1)).toEqual(ok);
    expect(templateChoices('character', []).find((c) => c.v === 'character-live-action-blur-sheet')!.t).toBe('真人转面五视图（面部模糊）（自带画风）');
    expect(pickTemplate({ type: 'prop' }, [], 'gone').id).toBe('prop-design-sheet');
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('选中的出图模板「gone」不存在，已回落到「prop-design-sheet」'));
    warn.mockRestore();
  });

  it('reads pack texts page by page and refuses incomplete reads', async () => {
    const text = '模版😀'.repeat(50);
    await expect(readPackText('a.md', pagedReader(text, 10))).resolves.toBe(text);
    await expect(readPackText(' ', pagedReader(text, 7))).rejects.toThrow('提示词路径为空');
    await expect(readPackText('a.md', pagedReader(text, 10, 20))).rejects.toThrow('（分页在 20 处停止推进）');
    await expect(readPackText('a.md', pagedReader('x'.repeat(30), 1))).rejects.toThrow('（分页超过 20 页）');
    const short: PackReader = async () => ({ content: 'abc', truncated: false, totalChars: 5 });
    await expect(readPackText('a.md', short)).rejects.toThrow('（读到 3 字，应有 5 字）');
  });

  it('joins affixes and detects grid layouts', () => {
    expect(withPromptAffixes(' p ', ' ', 's')).toBe('p\n\ns');
    expect(shotGridLayout({ content: '镜1：a 镜2：b 镜3（远景）：c 镜4: d 镜5：e 镜6：f' })).toBe('2x3');
    expect(shotGridLayout({ content: '镜1：a 镜2：b 镜3：c' })).toBeUndefined();
    expect(shotGridLayout({ gridPrompt: '【Grid01】【grid 2】【Grid3】【GRID04】' })).toBe('2x2');
    expect(shotGridLayout({ gridPrompt: '【格1】gridPrompt：a【格2】b【格3】c【格4】d' })).toBe('2x2');
  });
});

describe('pack templates over the real host', () => {
  useSkillsHost();
  afterEach(() => resetAssetTemplates());

  it('loads the ten pack templates and renders one from its cached body', async () => {
    const { templates, skipped } = await loadPackTemplates();
    expect(skipped).toEqual([]);
    expect(templates).toHaveLength(10);
    expect(templates.find((t) => t.id === 'character-live-action-blur-sheet')).toMatchObject({ takesGlobalStyle: false, wideLayout: true });
    const out = await renderAssetPrompt({ type: 'character', name: '林夏', imagePrompt: '短发，白衬衫' }, { enabled: true, prompt: '厚涂' }, { templateId: 'character-portrait' });
    expect(out).toContain('【全局画风】厚涂');
    expect(out).toContain('林夏');
    expect(out).not.toMatch(/\{[a-z_]+\}/);
  });
});
