import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { dropCustomModel, mergeCustomModels, putCustomModel } from './customModelSettings';
import {
  alignImageValues,
  alignVideoValues,
  createDragPress,
  imageModelParams,
  imageModelOptions,
  moveSiteId,
  orderSiteRows,
  siteModelChoices,
  siteRows,
  videoModelParams,
} from './modelLists';
import { loadSiteRegistry } from './siteRegistry';

function site(id: string, name: string, models: string, extra = ''): { id: string; sourceKind: 'user'; source: string; sourceHash: string } {
  const source = `export const vendor = { id: '${id}', version: '1.0', name: '${name}', author: 'a', ${extra}
  inputs: [{ key: 'apiKey', label: 'K', type: 'password', required: true }, { key: 'region', label: 'R', type: 'text', required: false }],
  inputValues: { apiKey: '', region: 'cn' }, models: ${models} };
export const textRequest = () => null; export const imageRequest = async () => []; export const videoRequest = async () => '';`;
  return { id, sourceKind: 'user', source, sourceHash: createHash('sha256').update(source).digest('hex') };
}

const IMG = (n: string, extra = '') => `{ name: '${n}', modelName: '${n}', type: 'image', mode: ['text'] ${extra} }`;
const VID = (n: string, map: string, extra = '') => `{ name: '${n}', modelName: '${n}', type: 'video', mode: ['text'], audio: false, durationResolutionMap: ${map} ${extra} }`;

describe('option lists and site rows', () => {
  it('options follow Chinese collation of site names; upscalers and disabled sites are left out', async () => {
    const settings = normalizeApiSitesConfig({ sites: { zz: { enabled: false } } });
    const reg = await loadSiteRegistry(
      [
        site('bb', '北京', `[${IMG('b1')}, ${VID('up', "[{ duration: [5], resolution: ['720p'] }]", ", role: 'upscale'")}]`),
        site('aa', '阿里', `[${IMG('a1')}, ${IMG('a2')}]`),
        site('zz', '字节', `[${IMG('z1')}]`),
      ],
      settings,
    );
    for (const s of reg.sites) s.enabled = s.id !== 'zz' ? true : s.enabled;
    expect(imageModelOptions(reg, settings).map((o) => o.label)).toEqual(['阿里 / a1', '阿里 / a2', '北京 / b1']);
    expect(videoModelParams(reg, settings).options).toEqual([]);
  });

  it('rows: website by input value, masked secrets, counts; choices mark custom models', async () => {
    const settings = normalizeApiSitesConfig({
      sites: { aa: { enabled: true, publicInputValues: { region: 'intl' }, customModels: [{ name: 'Mine', modelName: 'mine', type: 'image', mode: ['text'] }] } },
    });
    const reg = await loadSiteRegistry(
      [site('aa', 'A', `[${IMG('a1')}]`, "websiteByInput: { key: 'region', values: { cn: 'https://cn.test', intl: 'https://intl.test' } }, website: 'https://x.test',")],
      settings,
    );
    reg.sites[0]!.secretValues = { apiKey: 'sk-1' };
    reg.sites[0]!.secretStatus = { apiKey: true };
    const [row] = siteRows(reg, settings);
    expect(row).toMatchObject({ website: 'https://intl.test', configured: true, canDelete: true, modelCounts: { text: 0, image: 2, video: 0 } });
    expect(row!.inputs.map((i) => [i.key, i.value, i.masked, i.hasSecret])).toEqual([['apiKey', 'sk-1', true, true], ['region', 'intl', false, false]]);
    const choices = siteModelChoices(reg, settings, 'aa', 'image', settings.sites.aa!.customModels);
    expect(choices.placeholder).toBe('2 个模型');
    expect(choices.options.map((o) => [o.value, o.removable])).toEqual([['a1', false], ['mine', true]]);
    expect(siteModelChoices(reg, settings, 'aa', 'video', []).placeholder).toBe('暂无模型');
  });

  it('image parameters fall back to 1K and 1:1 for a model that declares none', async () => {
    const settings = normalizeApiSitesConfig({ sites: { aa: { enabled: true } }, activeModels: { image: { siteId: 'aa', modelName: 'a1' } } });
    const reg = await loadSiteRegistry([site('aa', 'A', `[${IMG('a1')}]`)], settings);
    expect(imageModelParams(reg, settings)).toMatchObject({ sizes: ['1K'], aspectRatios: ['1:1'], qualities: [], supportsMultiReference: false });
  });
});

describe('custom models in a site', () => {
  const section = () => normalizeApiSitesConfig({});
  it('a custom model replaces its namesake of any type in place or is appended', () => {
    const manifest = [
      { name: 'T', modelName: 'x', type: 'text' },
      { name: 'I', modelName: 'y', type: 'image', mode: ['text'] },
    ];
    const merged = mergeCustomModels(manifest, [
      { name: 'X img', modelName: 'x', type: 'image', mode: ['singleImage'] },
      { name: 'New', modelName: 'z', type: 'text' },
    ]);
    expect(merged.map((m) => [m.modelName, (m as { type: string }).type])).toEqual([['x', 'image'], ['y', 'image'], ['z', 'text']]);
  });

  it('put refuses a taken id and incomplete records; editing keeps the id; drop leaves the input alone', () => {
    const model = { name: 'M', modelName: 'm', type: 'image', mode: ['text'] };
    const one = putCustomModel(section(), 'aa', model);
    expect(() => putCustomModel(one, 'aa', model)).toThrow('模型 ID 已存在：m');
    expect(() => putCustomModel(one, 'aa', { name: 'M', modelName: '', type: 'image' })).toThrow('自定义模型字段不完整');
    const edited = putCustomModel(one, 'aa', { ...model, name: 'M2' }, 'm');
    expect(edited.sites.aa!.customModels).toEqual([{ ...model, name: 'M2' }]);
    const dropped = dropCustomModel(edited, 'aa', 'm');
    expect(dropped.sites.aa!.customModels).toEqual([]);
    expect(edited.sites.aa!.customModels).toHaveLength(1);
    expect(one.sites.aa!.enabled).toBe(false);
  });
});

describe('model bar rules', () => {
  const params = { durations: [5, 10], resolutions: ['720p', '1080p'], aspectRatios: ['16:9', '9:16'] };
  it.each([
    ['a new model takes the largest duration', { duration: 5, resolution: '1080p', aspectRatio: '9:16' }, true, { duration: 10, resolution: '720p' }],
    ['an unchanged model keeps a valid 5', { duration: 5, resolution: '1080p', aspectRatio: '9:16' }, false, {}],
    ['values not offered are replaced', { duration: 7, resolution: '4k', aspectRatio: '1:1' }, false, { duration: 10, resolution: '720p', aspectRatio: '16:9' }],
  ])('%s', (_n, values, modelChanged, expected) => {
    expect(alignVideoValues(params, values, { modelChanged })).toEqual(expected);
  });

  it('ComfyUI workflows prefer 768p', () => {
    expect(alignVideoValues({ ...params, resolutions: ['480p', '768p'] }, { resolution: '', aspectRatio: '9:16' }, { modelChanged: true, comfy: true })).toEqual({ duration: 10, resolution: '768p' });
  });

  it('a model without qualities clears the quality; unknown values fall to the default or first', () => {
    const base = { options: [], sizes: ['1K', '2K'], aspectRatios: ['1:1'], qualities: [], backgrounds: [], supportsMultiReference: false };
    expect(alignImageValues(base, { size: '2K', aspectRatio: '1:1', quality: 'high', background: '' })).toEqual({ quality: '' });
    expect(alignImageValues({ ...base, qualities: ['low', 'high'], defaultQuality: 'high' }, { size: '4K', aspectRatio: '3:4', quality: 'ultra', background: '' })).toEqual({ size: '1K', aspectRatio: '1:1', quality: 'high' });
  });
});

describe('site order', () => {
  it('saved ids come first in saved order, the rest keep theirs', () => {
    const rows = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
    expect(orderSiteRows(rows, ['c', 'x', 'a', 'c']).map((r) => r.id)).toEqual(['c', 'a', 'b', 'd']);
  });

  it.each([
    ['a', 'c', ['b', 'c', 'a', 'd']],
    ['c', 'a', ['c', 'a', 'b', 'd']],
    ['a', 'a', ['a', 'b', 'c', 'd']],
    ['a', 'zz', ['a', 'b', 'c', 'd']],
  ])('moving %s onto %s', (moved, target, out) => {
    expect(moveSiteId(['a', 'b', 'c', 'd'], moved, target)).toEqual(out);
  });

  afterEach(() => void vi.useRealTimers());
  it('a press becomes a drag only when held still for 240 ms', () => {
    vi.useFakeTimers();
    const started: string[] = [];
    const quick = createDragPress(0, 0, () => started.push('quick'));
    vi.advanceTimersByTime(100);
    quick.move(6, 6); // 8.5 px
    vi.advanceTimersByTime(500);
    const still = createDragPress(0, 0, () => started.push('still'));
    still.move(5, 5); // within 8 px
    vi.advanceTimersByTime(239);
    expect(still.state).toBe('pending');
    vi.advanceTimersByTime(1);
    still.move(100, 100); // moving while dragging stays a drag
    expect([quick.state, still.state, started]).toEqual(['abandoned', 'dragging', ['still']]);
  });
});
