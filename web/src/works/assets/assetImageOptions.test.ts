import { describe, expect, it } from 'vitest';
import { defaultAppConfig } from '@/shell/appConfig';
import type { ProjectRecord } from '@/records/projectRecord';
import { assetConcurrency, assetImageOptions } from './assetImageOptions';

function config(asset: Record<string, unknown> | undefined, defaultAspectRatio = '16:9') {
  const cfg = defaultAppConfig();
  cfg.defaultAspectRatio = defaultAspectRatio;
  if (asset) cfg.apiSites.generationScopes.asset = asset;
  return cfg;
}
const work = (aspectRatio?: string) => ({ id: 'w', name: 'w', spec: aspectRatio ? { aspectRatio } : {} }) as unknown as ProjectRecord;

describe('asset image options', () => {
  it('reads the asset scope the model bar writes, else the plan ratio, else the default', () => {
    const cases: Array<[Record<string, unknown> | undefined, ProjectRecord | null, object]> = [
      [{ size: ' 2K ', aspectRatio: '1:1', quality: 'high', background: 'transparent' }, work('9:16'), { ratio: '1:1', imageSize: '2K', imageQuality: 'high', imageBackground: 'transparent' }],
      [{ size: '' }, work('9:16'), { ratio: '9:16' }],
      [undefined, null, { ratio: '16:9' }],
    ];
    for (const [scope, w, want] of cases) expect(assetImageOptions(config(scope), w)).toEqual(want);
  });

  it('takes a whole concurrency from 1 to 20, else 2', () => {
    const cases: Array<[unknown, number]> = [[1, 1], [20, 20], [7, 7], [0, 2], [21, 2], [2.5, 2], ['4', 4], [undefined, 2]];
    for (const [n, want] of cases) expect(assetConcurrency(config({ concurrency: n }))).toBe(want);
  });
});
