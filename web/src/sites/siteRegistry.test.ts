import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { type ApiSitesConfig, normalizeApiSitesConfig } from '@/shell/appConfig';
import {
  type SiteSourceRecord,
  canGenerate,
  defaultModelRef,
  loadSiteRegistry,
  migrateSupersededSite,
  resolveSite,
  sanitizeActiveModels,
} from './siteRegistry';

interface SiteOpts {
  vendorId?: string;
  supersedes?: string[];
  required?: boolean;
  models?: string;
}

function siteSource(id: string, o: SiteOpts = {}): string {
  return `export const vendor = {
  id: ${JSON.stringify(o.vendorId ?? id)}, version: '1.0', name: ${JSON.stringify(id)}, author: 'a',
  ${o.supersedes ? `supersedes: ${JSON.stringify(o.supersedes)},` : ''}
  inputs: [{ key: 'apiKey', label: 'K', type: 'password', required: ${o.required ?? true} }, { key: 'base', label: 'B', type: 'url', required: false }],
  inputValues: { apiKey: '', base: 'https://x.test' },
  models: ${o.models ?? "[{ name: 'I', modelName: 'img-1', type: 'image', mode: ['text'] }, { name: 'T', modelName: 'chat', type: 'text', think: false }]"},
};
export const textRequest = () => null;
export const imageRequest = async () => [];
export const videoRequest = async () => '';
`;
}

const sha = (s: string) => createHash('sha256').update(s, 'utf8').digest('hex');
const record = (id: string, source: string, sourceKind: 'builtin' | 'user' = 'user'): SiteSourceRecord => ({ id, sourceKind, source, sourceHash: sha(source) });
const settings = (raw: Record<string, unknown> = {}): ApiSitesConfig => normalizeApiSitesConfig(raw);

describe('loadSiteRegistry', () => {
  it('built-in sites load first; a user site of the same id is ignored unless the built-in one failed', async () => {
    const reg = await loadSiteRegistry(
      [record('alpha', siteSource('alpha', { models: "[{ name: 'U', modelName: 'u', type: 'image', mode: [] }]" })), record('alpha', siteSource('alpha'), 'builtin'), record('beta', 'const x = self;', 'builtin'), record('beta', siteSource('beta'))],
      settings(),
    );
    expect(reg.sites.map((s) => [s.id, s.sourceKind])).toEqual([['alpha', 'builtin'], ['beta', 'user']]);
    expect(reg.errors).toEqual([
      { id: 'beta', sourceKind: 'builtin', message: 'API site compilation failed (forbidden_global_access@1:11).' },
      { id: 'alpha', sourceKind: 'user', message: '用户站点 alpha 与内置站点同 ID，已忽略。' },
    ]);
  });

  it('refuses a wrong hash and a vendor id that differs from the stored id, and loads the rest', async () => {
    const bad = { ...record('gamma', siteSource('gamma')), sourceHash: 'f'.repeat(64) };
    const reg = await loadSiteRegistry([bad, record('delta', siteSource('delta', { vendorId: 'other' })), record('oiovideo', siteSource('oiovideo'))], settings());
    expect(reg.sites.map((s) => [s.id, s.enabled])).toEqual([['oiovideo', true]]);
    expect(reg.errors.map((e) => e.id)).toEqual(['gamma', 'delta']);
    expect(reg.errors[1]!.message).toBe('站点 vendor.id (other) 与存储 ID (delta) 不一致。');
  });

  it('applies saved public values and custom models to the manifest', async () => {
    const reg = await loadSiteRegistry(
      [record('alpha', siteSource('alpha'))],
      settings({ sites: { alpha: { enabled: true, publicInputValues: { base: 'https://mine.test', apiKey: 'never' }, customModels: [{ name: 'Mine', modelName: 'chat', type: 'image', mode: ['text'] }] } } }),
    );
    const vendor = reg.sites[0]!.vendor;
    expect(vendor.inputValues).toEqual({ apiKey: 'never', base: 'https://mine.test' });
    expect(vendor.models.map((m) => `${m.type}:${m.modelName}`)).toEqual(['image:img-1', 'image:chat']);
    expect(reg.sites[0]!.enabled).toBe(true);
  });

  it('drops a superseded site with its load errors; a site naming itself is not dropped', async () => {
    const reg = await loadSiteRegistry(
      [record('aa', siteSource('aa')), record('bb', siteSource('bb', { supersedes: ['aa', 'gone'] })), record('cc', siteSource('cc', { supersedes: ['cc'] })), record('aa', siteSource('aa'))],
      settings(),
    );
    expect(reg.sites.map((s) => s.id)).toEqual(['bb']);
    expect(reg.errors).toEqual([{ id: 'cc', sourceKind: 'user', message: 'API site "metadata" export "exports" failed.' }]);
    expect(resolveSite({ ...reg, sites: reg.sites.map((s) => ({ ...s, enabled: true })) }, 'aa')?.id).toBe('bb');
  });
});

describe('migrateSupersededSite', () => {
  it('moves settings, selections, text-model settings and the order to the successor', () => {
    const s = settings({
      sites: { a: { enabled: false, publicInputValues: { base: 'A', region: 'cn' }, customModels: [{ name: 'M', modelName: 'm', type: 'text' }] }, b: { enabled: true, publicInputValues: { base: 'B' } } },
      siteOrder: ['a', 'x', 'b'],
      activeModels: { image: { siteId: 'a', modelName: 'img' } },
      lastTextModel: { siteId: 'a', modelName: 'gpt' },
      generationScopes: { shot: { model: { siteId: 'a', modelName: 'v' }, n: 1 } },
      textModelSettings: { 'a:gpt': { t: 1 }, 'a:old': { t: 2 }, 'b:gpt': { t: 3 } },
    });
    migrateSupersededSite(s, 'a', 'b');
    expect(s.sites).toEqual({ b: { enabled: true, publicInputValues: { base: 'B', region: 'cn' }, keyCompatibility: { enabled: false }, customModels: [{ name: 'M', modelName: 'm', type: 'text', think: false }] } });
    expect(s.activeModels).toEqual({ image: { siteId: 'b', modelName: 'img' } });
    expect(s.lastTextModel).toEqual({ siteId: 'b', modelName: 'gpt' });
    expect(s.generationScopes).toEqual({ shot: { model: { siteId: 'b', modelName: 'v' }, n: 1 } });
    expect(s.textModelSettings).toEqual({ 'b:gpt': { t: 3 }, 'b:old': { t: 2 } });
    expect(s.siteOrder).toEqual(['b', 'x']);
  });
});

describe('model selection', () => {
  it('keeps selections of failed and pseudo sites, drops those of disabled ones, and prefers configured sites', async () => {
    const reg = await loadSiteRegistry(
      [record('first', siteSource('first')), record('second', siteSource('second', { required: false })), record('off', siteSource('off')), record('broken', 'import x from "y";')],
      settings({ sites: { first: { enabled: true }, second: { enabled: true } } }),
    );
    const s = settings({
      sites: { first: { enabled: true }, second: { enabled: true } },
      activeModels: { image: { siteId: 'broken', modelName: 'i' }, video: { siteId: '_comfyui', modelName: 'wf' }, text: { siteId: 'off', modelName: 'chat' } },
    });
    expect(sanitizeActiveModels(reg, s)).toEqual({ image: { siteId: 'broken', modelName: 'i' }, video: { siteId: '_comfyui', modelName: 'wf' } });
    expect(defaultModelRef(reg, 'image', s)).toEqual({ siteId: 'second', modelName: 'img-1' });
    expect(canGenerate(reg, s, 'image')).toBe(true);
    expect(canGenerate(reg, s, 'video')).toBe(false);
    expect(defaultModelRef(reg, 'video', s)).toBeUndefined();
  });
});
