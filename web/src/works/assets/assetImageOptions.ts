// The image options of asset generation: the asset generation scope of the
// API-site configuration, else the work plan's aspect ratio, else the
// configured default; the concurrency of batches (1..20, default 2).
import { planOf } from '@/records/workPlan';
import { isObject, trimmedText } from '@/shell/values';
import type { AppConfig } from '@/shell/appConfig';
import type { ProjectRecord } from '@/records/projectRecord';
import type { AssetImageOptions } from './assetSeams';

export function assetScope(cfg: AppConfig): Record<string, unknown> {
  const scope = cfg.apiSites.generationScopes.asset;
  return isObject(scope) ? scope : {};
}

export function assetImageOptions(cfg: AppConfig, work: ProjectRecord | null): AssetImageOptions {
  const scope = assetScope(cfg);
  const planRatio = trimmedText(planOf(work)?.aspectRatio);
  const out: AssetImageOptions = { ratio: trimmedText(scope.aspectRatio) || planRatio || cfg.defaultAspectRatio };
  if (trimmedText(scope.size)) out.imageSize = trimmedText(scope.size);
  if (trimmedText(scope.quality)) out.imageQuality = trimmedText(scope.quality);
  if (trimmedText(scope.background)) out.imageBackground = trimmedText(scope.background);
  return out;
}

export function assetConcurrency(cfg: AppConfig): number {
  const n = Number(assetScope(cfg).concurrency);
  return Number.isInteger(n) && n >= 1 && n <= 20 ? n : 2;
}
