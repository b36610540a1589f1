// The image options of asset generation: the asset generation scope of the
// API-site configuration, else the work plan's aspect ratio, else the
// configured default; the concurrency of batches (1..20, default 2).
import { planOf } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import type { AppConfig } from '@/shell/appConfig';
import type { ProjectRecord } from '@/records/projectRecord';
import type { AssetImageOptions } from './assetSeams';

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

export function assetScope(cfg: AppConfig): Record<string, unknown> {
  const scope = cfg.apiSites.generationScopes.asset;
  return isObject(scope) ? scope : {};
}

export function assetImageOptions(cfg: AppConfig, work: ProjectRecord | null): AssetImageOptions {
  const scope = assetScope(cfg);
  const planRatio = text(planOf(work)?.aspectRatio);
  const out: AssetImageOptions = { ratio: text(scope.aspectRatio) || planRatio || cfg.defaultAspectRatio };
  if (text(scope.size)) out.imageSize = text(scope.size);
  if (text(scope.quality)) out.imageQuality = text(scope.quality);
  if (text(scope.background)) out.imageBackground = text(scope.background);
  return out;
}

export function assetConcurrency(cfg: AppConfig): number {
  const n = Number(assetScope(cfg).concurrency);
  return Number.isInteger(n) && n >= 1 && n <= 20 ? n : 2;
}
