// Compaction settings: the global default, the clamp of the threshold, and
// the token budgets derived from a model's window.

export const DEFAULT_COMPACTION_SUMMARY_RESERVE_TOKENS = 16_384;
export const DEFAULT_COMPACTION_THRESHOLD_PERCENT = 90;
export const MIN_COMPACTION_THRESHOLD_PERCENT = 10;
export const MAX_COMPACTION_THRESHOLD_PERCENT = 98;

export interface CompactionSettings {
  enabled: boolean;
  thresholdPercent: number;
  triggerTokens: number;
  summaryReserveTokens: number;
  keepRecentTokens: number;
}

const globalDefault = { enabled: true, thresholdPercent: DEFAULT_COMPACTION_THRESHOLD_PERCENT };

export function clampCompactionThresholdPercent(value: unknown): number {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  if (!Number.isFinite(n)) return DEFAULT_COMPACTION_THRESHOLD_PERCENT;
  return Math.min(MAX_COMPACTION_THRESHOLD_PERCENT, Math.max(MIN_COMPACTION_THRESHOLD_PERCENT, Math.round(n)));
}

/** Replaces the global default (the configuration's values, at start and on every change). */
export function applyCompactionThreshold(enabled: boolean, percent: unknown): void {
  globalDefault.enabled = enabled;
  globalDefault.thresholdPercent = clampCompactionThresholdPercent(percent);
}

export function compactionDefaults(): { enabled: boolean; thresholdPercent: number } {
  return { ...globalDefault };
}

export function resolveCompactionSettings(
  model: { contextWindow?: number },
  options: { enabled: boolean; thresholdPercent: unknown } = compactionDefaults(),
): CompactionSettings {
  const thresholdPercent = clampCompactionThresholdPercent(options.thresholdPercent);
  const window = Math.max(1, Math.floor(Number(model.contextWindow) || 0));
  const triggerTokens = Math.max(1, Math.floor((window * thresholdPercent) / 100));
  return {
    enabled: options.enabled,
    thresholdPercent,
    triggerTokens,
    summaryReserveTokens: DEFAULT_COMPACTION_SUMMARY_RESERVE_TOKENS,
    keepRecentTokens: Math.max(1, Math.min(triggerTokens, Math.floor(triggerTokens * 0.25))),
  };
}

export function shouldCompactContext(tokens: number, settings: CompactionSettings): boolean {
  return settings.enabled && tokens >= settings.triggerTokens;
}

/** A budget scaled by how far the estimate falls short of what the provider reported. */
export function toEstimateBudget(budget: number, estimatedTotal: number, actualTotal: number): number {
  const b = Math.max(1, Math.floor(budget));
  const e = Math.max(0, Math.floor(estimatedTotal));
  const a = Math.max(1, Math.floor(actualTotal));
  if (e === 0) return b;
  return Math.max(1, Math.floor(b * Math.min(1, e / a)));
}
