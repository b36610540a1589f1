// Per-shot generation modes of the workspace: the first-frame mode (the
// shot's video ends on the next shot's image), the video prompt's time-line
// switch, and which assets neither the image nor the video model will get.
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { isComicRecord, shotNumberOf } from '@/records/projectRecord';
import { type ImageCapability, type VideoCapability, selectImageReferences, selectVideoReferences } from '@/media/compose';
import { acceptsTwoFrames } from '@/media/engine';
import { productTypeOfWork } from '@/media/engine/shared';
import type { GenerationScope } from '@/media/engine/capability';

export const FIRST_FRAME_TEXTS = {
  comic: '漫画产线不出视频',
  unsupported: '当前视频模型不支持首尾帧，请先在「API 设置」换支持的模型',
  last: '本镜是最后一镜，没有下一镜分镜图可作尾帧',
  cleared: '已取消「设为首帧」，本镜恢复普通出片',
} as const;
export const firstFrameSetText = (n: number): string => `已设为首帧：本镜片尾将定格到下一镜（镜${n}）分镜图`;

export interface ModeAnswer {
  ok: boolean;
  text: string;
}

/**
 * Turns the first-frame mode on or off for `shot`; `episode` is its episode's
 * shots in order, `videoModes` the active video model's modes (null: none).
 * Refusals leave the shot as it was.
 */
export function toggleFirstFrame(work: ProjectRecord, shot: Shot, episode: readonly Shot[], videoModes: unknown[] | null): ModeAnswer {
  if (shot.endFrameFromNext === true) {
    shot.endFrameFromNext = false;
    return { ok: true, text: FIRST_FRAME_TEXTS.cleared };
  }
  if (isComicRecord(work)) return { ok: false, text: FIRST_FRAME_TEXTS.comic };
  if (!videoModes || !acceptsTwoFrames(videoModes)) return { ok: false, text: FIRST_FRAME_TEXTS.unsupported };
  const next = episode[episode.findIndex((s) => s.id === shot.id) + 1];
  if (!next) return { ok: false, text: FIRST_FRAME_TEXTS.last };
  shot.endFrameFromNext = true;
  return { ok: true, text: firstFrameSetText(shotNumberOf(next)) };
}

/** The next shot's number when the first-frame mode is on (for the "尾帧·镜{n}" badge), else null. */
export function endFrameNumber(shot: Shot, episode: readonly Shot[]): number | null {
  if (shot.endFrameFromNext !== true) return null;
  const next = episode[episode.findIndex((s) => s.id === shot.id) + 1];
  return next ? shotNumberOf(next) : null;
}

export const TIMELINE_LOCKED_TEXT = '当前模型必须使用 Shot 时间轴，不能关闭';
export const timelineSwitchText = (on: boolean): string => (on ? '已开启：视频提示词时间轴将替换为 Shot 1/Shot 2…' : '已关闭：视频提示词按原文发送');

const MODEL_OMISSIONS = new Set(['model-limit', 'model-unsupported']);
const GRID_MAX_ASSETS = 9;

/**
 * The ids of the shot's assets that the configured models will not get
 * because of their limits: omitted by both the image and the video
 * selection, or by the only one configured. Empty with neither model.
 */
export function overLimitAssetIds(
  work: ProjectRecord,
  shot: Shot,
  image: ImageCapability | null,
  video: VideoCapability | null,
  videoScope: GenerationScope = {},
): string[] {
  if (!image && !video) return [];
  const productType = productTypeOfWork(work);
  const comic = isComicRecord(work);
  const imageOut = image
    ? new Set(
        selectImageReferences({ shot, assets: work.assets, capability: image, productType, ...(comic ? {} : { maxAssets: GRID_MAX_ASSETS }) })
          .omittedReferences.filter((r) => r.omittedReason && MODEL_OMISSIONS.has(r.omittedReason))
          .map((r) => r.assetId),
      )
    : null;
  const videoOut =
    video && !comic
      ? new Set(
          selectVideoReferences({
            shot,
            assets: work.assets,
            capability: video,
            referenceAssetsEnabled: videoScope.referenceAssets !== false,
            skipCharacterAssetImages: productType === 'palvo' && videoScope.characterTextAnchor === true,
            productType,
          })
            .omittedReferences.filter((r) => r.origin === 'asset' && r.assetId && r.omittedReason && MODEL_OMISSIONS.has(r.omittedReason))
            .map((r) => r.assetId!),
        )
      : null;
  if (imageOut && videoOut) return [...imageOut].filter((id) => videoOut.has(id));
  return [...(imageOut ?? videoOut ?? [])];
}
