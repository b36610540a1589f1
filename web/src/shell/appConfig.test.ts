import { describe, expect, it } from 'vitest';
import { defaultAppConfig, normalizeAppConfig } from './appConfig';

const KEY_ORDER = [
  'netMode', 'proxyUrl', 'imagePromptPrefix', 'imagePromptSuffix', 'assetPromptPrefix', 'assetPromptSuffix',
  'videoPromptPrefix', 'videoPromptSuffix', 'promptAffixPresets', 'seededPromptAffixPresetIds', 'defaultAspectRatio',
  'autoShotDuration', 'videoTimelineToShotLabels', 'compactionEnabled', 'compactionThresholdPercent',
  'systemSkillsEnabled', 'enabledSystemSkills', 'archiveRoot', 'jianyingDraftRoot', 'userStylePresets',
  'userAssetImageTemplates', 'theme', 'scheduledVideoBatches', 'apiSites',
];

describe('normalizeAppConfig', () => {
  it('writes keys in the fixed order whatever the stored order, dropping unknown keys', () => {
    const stored = Object.fromEntries(
      [...KEY_ORDER].reverse().map((k) => [k, k.startsWith('user') ? [] : undefined]),
    );
    const out = normalizeAppConfig({ ...stored, compactionMode: 'late', apiKey: 'sk-should-not-stay' });
    expect(Object.keys(out)).toEqual(KEY_ORDER);
    expect(Object.keys(defaultAppConfig())).toEqual(KEY_ORDER.filter((k) => k !== 'userStylePresets'));
    expect(Object.keys(normalizeAppConfig([]))).not.toContain('userAssetImageTemplates');
  });

  it.each<[unknown, unknown, number]>([
    ['95.6', undefined, 96],
    [5, undefined, 10],
    [120, undefined, 98],
    [' 42 ', 'early', 42],
    [undefined, 'early', 80],
    [Number.NaN, 'late', 95],
    ['', 'late', 95],
    [null, 'other', 90],
  ])('compaction percent %j with mode %j gives %d', (percent, mode, expected) => {
    expect(normalizeAppConfig({ compactionThresholdPercent: percent, compactionMode: mode }).compactionThresholdPercent).toBe(expected);
  });

  it('keeps valid scalars and defaults wrong types', () => {
    const out = normalizeAppConfig({
      netMode: 'Proxy', proxyUrl: 5, theme: 'pink', autoShotDuration: 'true', compactionEnabled: 0,
      enabledSystemSkills: [' a ', 'a', 3], seededPromptAffixPresetIds: [' x ', 'x', '', 2],
    });
    expect(out).toMatchObject({
      netMode: 'direct', proxyUrl: 'http://127.0.0.1:7890', theme: 'auto', autoShotDuration: false, compactionEnabled: true,
      enabledSystemSkills: [' a ', 'a'], seededPromptAffixPresetIds: ['x'],
    });
    expect(normalizeAppConfig({ theme: 'blue' }).theme).toBe('blue');
  });

  it('keeps valid prompt presets, trimmed, the first of each id', () => {
    expect(
      normalizeAppConfig({
        promptAffixPresets: [
          { id: ' p1 ', name: ' 前缀 ', content: ' 电影感 ', kind: 'image', position: 'prefix', extra: true },
          { id: 'p1', name: 'dup', content: 'x', kind: 'video', position: 'suffix' },
          { id: 'p2', name: 'audio', content: 'x', kind: 'audio', position: 'prefix' },
          { id: 'p3', name: 'blank', content: '  ', kind: 'image', position: 'prefix' },
        ],
      }).promptAffixPresets,
    ).toEqual([{ id: 'p1', name: '前缀', content: '电影感', kind: 'image', position: 'prefix' }]);
  });

  it('normalises the API-site settings', () => {
    const { apiSites } = normalizeAppConfig({
      apiSites: {
        sites: {
          a: { enabled: 0, publicInputValues: { baseUrl: 'https://a', n: 1 }, keyCompatibility: { enabled: 'yes' }, customModels: [] },
          b: { enabled: false, keyCompatibility: { enabled: true }, customModels: [{ name: 'M', modelName: 'm', type: 'text' }] },
          c: 'not an object',
        },
        siteOrder: [' a ', 'a', '', 'b'],
        activeModels: { image: { siteId: 'a', modelName: 'x' } },
        lastTextModel: { siteId: 'a', modelName: 'm', extra: 1 },
        lastThinkingLevel: '  high ',
        generationScopes: 'bad',
      },
    });
    expect(apiSites).toEqual({
      sites: {
        a: { enabled: true, publicInputValues: { baseUrl: 'https://a' }, keyCompatibility: { enabled: false } },
        b: { enabled: false, publicInputValues: {}, keyCompatibility: { enabled: true }, customModels: [{ name: 'M', modelName: 'm', type: 'text', think: false }] },
      },
      siteOrder: ['a', 'b'],
      activeModels: { image: { siteId: 'a', modelName: 'x' } },
      lastTextModel: { siteId: 'a', modelName: 'm' },
      lastThinkingLevel: 'high',
      generationScopes: {},
      textModelSettings: {},
    });
    expect(Object.keys(normalizeAppConfig({}).apiSites)).toEqual(['sites', 'siteOrder', 'activeModels', 'generationScopes', 'textModelSettings']);
  });
});
