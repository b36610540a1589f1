// The engine's callbacks, options and request overrides.
import type { RunTrigger } from '@/media/runlog';

export interface GenerationCallbacks {
  /** One status line for the whole view; an empty text clears it. */
  onTip?(text: string): void;
  /** The shot's progress text; null clears it. */
  onShotStat?(shotId: string, text: string | null): void;
  /** A key's file changed or was deleted. */
  onBump?(key: string): void;
}

export interface GenerationOptions {
  allowPendingStart?: boolean;
  signal?: AbortSignal;
  source?: RunTrigger;
  batchId?: string;
  batchRound?: number;
  idempotencyKey?: string;
}

export interface ImageOverrides {
  imageSiteId?: string;
  imageModelName?: string;
  ratio?: string;
  imageSize?: string;
  imageQuality?: string;
  quality?: string;
  imageBackground?: string;
  background?: string;
  generateNum?: number;
  count?: number;
  assetImageTemplateId?: string;
  [key: string]: unknown;
}

export type GridResult = { ok: true; imageCount: number } | { ok: false; error: string };
export type VideoResult = { ok: true } | { ok: false; error: string };

export const STOPPED_TEXT = '已停止';
export const NO_IMAGE_CHANNEL_TEXT = '未配置图片渠道，请到「API 设置」选择图片站点模型';
export const NO_VIDEO_CHANNEL_TEXT = '未配置视频渠道，请到「API 设置」选择视频站点模型';
export const EMPTY_IMAGE_RESULT_TEXT = '图片生成结果为空';
