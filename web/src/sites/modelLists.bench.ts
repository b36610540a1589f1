// Model-list figures (asserts nothing; goals in brackets):
//   - site rows for 60 sites of 20 models each [part of < 120 ms to render the settings view];
//   - the model bar's option lists and parameters after a registry change [< 8 ms].
//   npx vitest bench --run src/sites/modelLists.bench.ts
import { createHash } from 'node:crypto';
import { bench, describe } from 'vitest';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { imageModelParams, orderSiteRows, siteRows, videoModelParams } from './modelLists';
import { type SiteSourceRecord, loadSiteRegistry } from './siteRegistry';

function site(n: number): SiteSourceRecord {
  const id = `site-${n}`;
  const models = Array.from({ length: 20 }, (_, i) =>
    i % 2
      ? `{ name: '图 ${i}', modelName: 'img-${i}', type: 'image', mode: ['text', 'singleImage'], sizes: ['1K', '2K'] }`
      : `{ name: '视 ${i}', modelName: 'vid-${i}', type: 'video', mode: ['text'], audio: 'optional', durationResolutionMap: [{ duration: [5, 10], resolution: ['720p', '1080p'] }] }`,
  ).join(',');
  const source = `export const vendor = { id: '${id}', version: '1.0.0', name: '站点 ${60 - n}', author: 'bench',
  inputs: [{ key: 'apiKey', label: 'K', type: 'password', required: true }], inputValues: { apiKey: '' }, models: [${models}] };
export const textRequest = () => null; export const imageRequest = async () => []; export const videoRequest = async () => '';`;
  return { id, sourceKind: 'user', source, sourceHash: createHash('sha256').update(source).digest('hex') };
}

const settings = normalizeApiSitesConfig({
  sites: Object.fromEntries(Array.from({ length: 60 }, (_, n) => [`site-${n}`, { enabled: true }])),
  activeModels: { image: { siteId: 'site-30', modelName: 'img-5' }, video: { siteId: 'site-30', modelName: 'vid-4' } },
});
const registry = await loadSiteRegistry(Array.from({ length: 60 }, (_, n) => site(n)), settings);

describe('model lists, 60 sites × 20 models', () => {
  bench('settings rows in saved order', () => {
    orderSiteRows(siteRows(registry, settings), ['site-59', 'site-3']);
  });
  bench('model bar options and parameters', () => {
    imageModelParams(registry, settings);
    videoModelParams(registry, settings);
  });
});
