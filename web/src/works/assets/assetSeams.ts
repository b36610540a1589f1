// The asset views' roads to the parts that other modules bring later: asset
// image generation and the batch runner, the assistant's tidying of a card,
// the run log dialog, the asset prompt templates and the table import. Each
// is a typed registration; until its owner registers it, using it answers a
// clear error that the views show as a toast.
import { type Component, shallowRef } from 'vue';
import type { Asset, ProjectRecord } from '@/records/projectRecord';
import { showToast } from '@/shell/toasts';

export interface AssetImageOptions {
  ratio?: string;
  imageSize?: string;
  imageQuality?: string;
  imageBackground?: string;
  imageSiteId?: string;
  imageModelName?: string;
}

export interface BatchStagger {
  baseMs: number;
  jitterMs: number;
  maxMs: number;
}

export interface BatchHooks<T> {
  decideStart?(item: T): 'run' | 'skip' | 'wait';
  onSkip?(item: T): void;
}

export interface AssetImageEngine {
  generateAssetImage(
    card: Asset,
    work: ProjectRecord,
    options: AssetImageOptions,
    trigger: 'manual' | 'batch',
    signal?: AbortSignal,
  ): Promise<void>;
  /** Items finished; -1 when a batch of the same key runs. */
  runBatch<T>(
    items: T[],
    worker: (item: T) => Promise<void>,
    concurrency: number,
    stopped: () => boolean,
    key: string,
    stagger: BatchStagger,
    hooks?: BatchHooks<T>,
  ): Promise<number>;
}

export type AssetTextRefiner = (
  card: Asset,
  options: { maxTokens?: number; signal?: AbortSignal; siteId?: string; modelName?: string },
) => Promise<boolean>;

export const IMAGE_ENGINE_MISSING_TEXT = '尚未配置图片模型：资产出图引擎还未接入';
export const REFINER_MISSING_TEXT = '尚未配置文本模型：资产优化还未接入';
export const RUN_LOG_MISSING_TEXT = '生成记录尚未接入';
export const TEMPLATES_MISSING_TEXT = '资产提示词模板尚未接入';
export const IMPORT_MISSING_TEXT = '导入资产尚未接入';

const imageEngine = shallowRef<AssetImageEngine | null>(null);
const refiner = shallowRef<AssetTextRefiner | null>(null);

/**
 * Parts other modules register: the run log, the prompt templates and the
 * table import (dialogs with `project` and `close`), and the asset model bar
 * (shown in the library's toolbar with `project` and `scope` "asset").
 */
export const assetDialogs = {
  modelBar: shallowRef<Component | null>(null),
  runLog: shallowRef<Component | null>(null),
  templates: shallowRef<Component | null>(null),
  importer: shallowRef<Component | null>(null),
};

export function setAssetImageEngine(engine: AssetImageEngine | null): void {
  imageEngine.value = engine;
}

export function setAssetTextRefiner(fn: AssetTextRefiner | null): void {
  refiner.value = fn;
}

/** The image engine, or null after telling the user that none is configured. */
export function assetImageEngine(): AssetImageEngine | null {
  if (!imageEngine.value) showToast(IMAGE_ENGINE_MISSING_TEXT, 'err');
  return imageEngine.value;
}

/** The text refiner, or null after telling the user that none is configured. */
export function assetTextRefiner(): AssetTextRefiner | null {
  if (!refiner.value) showToast(REFINER_MISSING_TEXT, 'err');
  return refiner.value;
}
