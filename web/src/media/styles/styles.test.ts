// The global style: injection rules, the style images read through the real
// host, and the style library dialog's rules.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { invoke } from '@/host';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import {
  loadStyleImage,
  resolveStyleKey,
  siteAcceptsStyleImage,
  storeStyleImage,
  styleImageApplies,
  styleImageDeclaration,
  styleReferenceKey,
  styleTextLine,
} from './index';
import { disabledStyle, newUserPreset, presetsForLine, styleFromId } from '@/records/stylePresets';
import { buildStyle, canSave, currentLabel, initialMode, sendSummary, statusText } from './libraryState';

describe('injection rules', () => {
  const preset = styleFromId('palvo-真人短剧', 'palvo')!;

  it.each([
    ['text only when enabled with a prompt', { ...preset }, 'grid', `【全局画风】${preset.prompt}`, false],
    ['grid image with its flag', { ...preset, applyToGrid: true }, 'grid', `【全局画风】${preset.prompt}`, true],
    ['asset flag does not reach grids', { ...preset, applyToAsset: true }, 'grid', `【全局画风】${preset.prompt}`, false],
    ['disabled sends nothing', { ...preset, enabled: false, applyToGrid: true }, 'grid', '', false],
    ['no key, no preset: no image', { enabled: true, label: '自定义', prompt: ' 水墨 ', applyToAsset: true, applyToGrid: true }, 'asset', '【全局画风】水墨', false],
  ] as const)('%s', (_name, style, scope, line, image) => {
    expect(styleTextLine(style)).toBe(line);
    expect(styleImageApplies(style, scope)).toBe(image);
  });

  it('falls back to the preset image, refuses the one site, and declares an attached image', () => {
    expect(styleReferenceKey({ ...preset, referenceKey: '' })).toBe('@builtin/styles/live-drama.webp');
    expect(styleReferenceKey({ styleId: 'comic-韩系条漫' })).toBe('@builtin/styles/korean-webtoon.webp');
    expect([siteAcceptsStyleImage('agnes-ai-personal'), siteAcceptsStyleImage('oiovideo'), siteAcceptsStyleImage()]).toEqual([false, true, true]);
    expect(styleImageDeclaration(false)).toBe('');
    expect(styleImageDeclaration(true)).toMatch(/^【画风参考图声明】本次提交的参考图中最后一张是画风示例图/);
  });
});

describe('style images through the host', () => {
  const w = useWorksHost();

  it('reads built-in examples from the style-refs folder and user images from the data root', async () => {
    const builtin = await resolveStyleKey('@builtin/styles/live-drama.webp');
    expect(builtin?.rel).toBe('live-drama.webp');
    expect(builtin?.root).toBe(await invoke('style_refs_root'));
    const uri = await loadStyleImage({ ...styleFromId('palvo-真人短剧', 'palvo')!, applyToAsset: true }, 'asset');
    expect(uri?.startsWith('data:image/webp;base64,')).toBe(true);
    expect(Buffer.from(uri!.split(',')[1]!, 'base64')).toEqual(readFileSync(path.join(builtin!.root, 'live-drama.webp')));
    expect(await loadStyleImage({ ...styleFromId('palvo-真人短剧', 'palvo')!, applyToAsset: true }, 'grid')).toBeUndefined();

    const key = await storeStyleImage(new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' }), 42);
    expect(key).toBe('.global/styles/style_42.png');
    expect(readFileSync(path.join(w.works, key))).toEqual(Buffer.from([137, 80, 78, 71]));
    const own = { enabled: true, label: 'x', prompt: 'y', referenceKey: key, applyToAsset: false, applyToGrid: true };
    expect(await loadStyleImage(own, 'grid')).toBe('data:image/png;base64,iVBORw==');
    expect(await loadStyleImage({ ...own, referenceKey: '.global/styles/missing.png' }, 'grid')).toBeUndefined();
  });
});

describe('library dialog rules', () => {
  const preset = presetsForLine('palvo')[0]!;

  it.each([
    ['a work without style', true, null, undefined, 'preset'],
    ['a work with a preset style', true, { styleId: 'palvo-真人电影', enabled: false }, undefined, 'preset'],
    ['a work with its own prompt', true, { prompt: '冷色', enabled: true }, undefined, 'custom'],
    ['a work with the disabled style', true, disabledStyle(), undefined, 'none'],
    ['a picker with an id', false, null, 'palvo-真人电影', 'preset'],
    ['a picker without id', false, null, undefined, 'none'],
  ] as const)('%s starts in %s mode', (_n, hasWork, style, id, mode) => {
    expect(initialMode(hasWork, style, id)).toBe(mode);
  });

  it('describes what is sent and when saving is possible', () => {
    expect([
      sendSummary('none', true, true, true),
      sendSummary('preset', false, true, true),
      sendSummary('preset', true, true, true),
      sendSummary('preset', true, true, false),
      sendSummary('preset', true, false, true),
      sendSummary('custom', true, false, false),
    ]).toEqual([
      '出图不注入任何画风词与画风参考图，只带你自己的提示词前后缀',
      '未启用：资产图、分镜图都不带画风',
      '资产图、分镜图：发送画风参考图（画风词始终随附）',
      '资产图发参考图；分镜图仅画风词',
      '分镜图发参考图；资产图仅画风词',
      '均仅发送画风词，不发参考图（适合对参考图理解不足的模型）',
    ]);
    expect([statusText('none'), statusText('preset', preset), statusText('custom'), currentLabel('custom', undefined, ' ')]).toEqual([
      '已清空', '内置预设', '新增卡片', '自定义画风',
    ]);
    expect([canSave({ mode: 'custom', customPrompt: ' ', enabled: true }), canSave({ mode: 'custom', customPrompt: ' ', enabled: false })]).toEqual([false, true]);
  });

  it('applies a preset with the switches and an uploaded image, and makes a card of a custom style', async () => {
    const base = { customName: '', customPrompt: '', enabled: true, applyToAsset: true, applyToGrid: false };
    const noCard = async (): Promise<never> => {
      throw new Error('no card expected');
    };
    expect(await buildStyle({ ...base, mode: 'preset', preset, uploadedKey: '.global/styles/style_1.png' }, noCard)).toMatchObject({
      styleId: 'palvo-真人短剧', applyToAsset: true, applyToGrid: false, referenceKey: '.global/styles/style_1.png',
    });
    expect(await buildStyle({ ...base, mode: 'none', preset }, noCard)).toEqual(disabledStyle());
    const cards: string[] = [];
    const made = await buildStyle({ ...base, mode: 'custom', customName: '冷色古风', customPrompt: ' 青灰冷调 ' }, async (label, prompt) => {
      cards.push(label);
      return newUserPreset({ label, prompt, line: 'palvo', nowMs: 7 });
    });
    expect(cards).toEqual(['冷色古风']);
    expect(made).toEqual({ enabled: true, styleId: 'user-style-7', label: '冷色古风', prompt: '青灰冷调', applyToAsset: true, applyToGrid: false });
    expect(await buildStyle({ ...base, mode: 'custom', enabled: false, customPrompt: '暗' }, noCard)).toMatchObject({ enabled: false, label: '自定义画风', prompt: '暗' });
  });
});
