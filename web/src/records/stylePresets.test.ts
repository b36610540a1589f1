// Style presets: the built-in tables of each line, their ids, the user's own
// cards, and the styles made from a preset.
import { describe, expect, it } from 'vitest';
import { disabledStyle, presetPromptByLabel, presetsForLine, styleFromId } from './stylePresets';

const LIVE_DRAMA =
  '真人实拍短剧质感，真实光学成像与自然材质纹理，细节清楚而不过度锐化；采用电视剧级方向性主光、柔和补光与克制轮廓光，曝光稳定，暗部保留层次；综合色彩自然耐看，调色简洁克制，整体清晰、亲近，具有成熟商业短剧影像质感。';

describe('preset tables', () => {
  it.each([
    ['palvo', 104, ['真人', '3D', '2D'], [4, 4, 2, 35, 29, 30]],
    ['drama', 104, ['真人', '3D', '2D'], [4, 4, 2, 35, 29, 30]],
    ['comic', 43, ['韩系条漫', '写实漫画', '日系漫画', '国风漫画', '特色风格'], [2, 7, 9, 7, 18]],
    ['ecom', 2, ['拍摄调性'], [2]],
    ['other', 104, ['真人', '3D', '2D'], [4, 4, 2, 35, 29, 30]],
  ])('%s has %i presets in runs of categories', (line, count, categories, runs) => {
    const list = presetsForLine(line);
    expect(list).toHaveLength(count);
    const seen: Array<[string, number]> = [];
    for (const p of list) {
      const last = seen.at(-1);
      if (last && last[0] === p.category) last[1]++;
      else seen.push([p.category, 1]);
    }
    expect(seen.map((s) => s[1])).toEqual(runs);
    expect([...new Set(seen.map((s) => s[0]))]).toEqual(categories);
    expect(list.every((p) => p.builtin && p.productTypes[0] === line && p.prompt.length > 0 && p.prompt.length <= 145)).toBe(true);
    expect(new Set(list.map((p) => p.id)).size).toBe(count);
  });

  it('keeps the given rows and makes ids by the slug rule', () => {
    const palvo = presetsForLine('palvo');
    expect(palvo[0]).toEqual({
      id: 'palvo-真人短剧',
      label: '真人短剧',
      prompt: LIVE_DRAMA,
      category: '真人',
      productTypes: ['palvo'],
      builtin: true,
      referenceKey: '@builtin/styles/live-drama.webp',
    });
    expect(palvo.find((p) => p.label === '复古科幻原子朋克')?.referenceKey).toBe('@builtin/styles/retro-atomic-punk.webp');
    expect(palvo.find((p) => p.label === '3D人物（简约卡通风）')?.id).toBe('palvo-3d人物-简约卡通风');
    expect(palvo.find((p) => p.label === 'UE5写实渲染')?.id).toBe('palvo-ue5写实渲染');
    expect(presetsForLine('comic')[0]).toMatchObject({ id: 'comic-韩系条漫', referenceKey: '@builtin/styles/korean-webtoon.webp' });
    expect(presetsForLine('ecom').map((p) => [p.id, p.prompt, p.referenceKey])).toEqual([
      ['ecom-生活实拍', '自然室内光或日光，轻微生活感，机位稳定或轻呼吸，不要电影摇臂，不要过度磨皮', undefined],
      ['ecom-精致广告', '干净可控布光，稳定机位，包装与材质可读，色彩干净，不要手机颗粒和手抖', undefined],
    ]);
    expect([presetPromptByLabel('真人短剧', 'palvo'), presetPromptByLabel('不存在', 'palvo')]).toEqual([LIVE_DRAMA, '不存在']);
  });

  it('adds user presets only to the lines they were made for', () => {
    const user = [
      { id: 'user-style-1', label: '冷色古风', prompt: '冷色', category: 'x', productTypes: ['comic'], builtin: true },
      { id: 'user-style-2', label: '暖色', prompt: '暖', productTypes: ['palvo'], referenceKey: '.global/styles/style_2.png' },
      { label: '坏的' },
    ];
    expect(presetsForLine('palvo', user).slice(104)).toEqual([
      { id: 'user-style-2', label: '暖色', prompt: '暖', category: '自定义', productTypes: ['palvo'], builtin: false, referenceKey: '.global/styles/style_2.png' },
    ]);
    expect(presetsForLine('comic', user).slice(43).map((p) => [p.id, p.builtin])).toEqual([['user-style-1', false]]);
    expect(styleFromId('user-style-1', 'palvo', user)).toBeUndefined();
  });
});

describe('styles from presets', () => {
  const preset = styleFromId('palvo-真人短剧', 'palvo')!;

  it('makes styles from presets and the disabled style', () => {
    expect(preset).toEqual({
      enabled: true,
      styleId: 'palvo-真人短剧',
      label: '真人短剧',
      prompt: LIVE_DRAMA,
      referenceKey: '@builtin/styles/live-drama.webp',
      applyToAsset: false,
      applyToGrid: false,
    });
    expect(disabledStyle()).toEqual({ enabled: false, label: '未启用', prompt: '', applyToAsset: false, applyToGrid: false });
  });
});
