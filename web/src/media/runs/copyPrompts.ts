// The texts the workspace copies to the clipboard: a shot's full image
// prompt, its full video prompt as it would be sent, and all shot prompts.
import {
  assembleGridPrompt,
  buildVideoConfig,
  referenceAnchorNote,
  selectVideoReferences,
  textAppearanceNote,
} from '@/media/compose';
import { loadVideoCapability } from '@/media/engine';
import { scopeOf, siteState } from '@/media/engine/capability';
import { engineEnv } from '@/media/engine/env';
import { productTypeOfWork } from '@/media/engine/shared';
import { siteAcceptsStyleImage, styleImageApplies } from '@/media/styles';
import type { GenerationStyle } from '@/records/stylePresets';
import { humanizeError } from '@/shell/humanizeError';
import { isObject, trimmedText } from '@/shell/values';
import type { ProjectRecord, Shot } from '@/records/projectRecord';

export interface CopyText {
  text: string;
  toast: string;
}

const styleOf = (p: ProjectRecord): Partial<GenerationStyle> | null =>
  (isObject(p.generationStyle) ? p.generationStyle : null) as Partial<GenerationStyle> | null;

/** The grid prompt assembly of the shot's image prompt (else its video prompt). */
export async function fullImagePrompt(work: ProjectRecord, shot: Shot): Promise<CopyText> {
  const cfg = engineEnv().appConfig();
  const state = await siteState();
  const active = state?.config.activeModels?.image as { siteId?: string } | undefined;
  const style = styleOf(work);
  const attached = siteAcceptsStyleImage(active?.siteId) && styleImageApplies(style, 'grid');
  const body = trimmedText(shot.gridPrompt) || trimmedText(shot.content);
  return {
    text: assembleGridPrompt(body, style, { styleReferenceAttached: attached, prefix: cfg.imagePromptPrefix, suffix: cfg.imagePromptSuffix }),
    toast: '已复制完整出图提示词',
  };
}

/** The video prompt as it would be sent; the raw text when it cannot be composed. */
export async function fullVideoPrompt(work: ProjectRecord, shot: Shot): Promise<CopyText> {
  const raw = typeof shot.content === 'string' ? shot.content : '';
  try {
    const capability = await loadVideoCapability();
    if (!capability) return { text: raw, toast: '未配置视频模型，已复制原文' };
    const scope = scopeOf((await siteState())?.config, 'video');
    const productType = productTypeOfWork(work);
    const selection = selectVideoReferences({
      shot,
      assets: work.assets,
      capability,
      referenceAssetsEnabled: scope.referenceAssets !== false,
      skipCharacterAssetImages: productType === 'palvo' && scope.characterTextAnchor === true,
      productType,
    });
    if (selection.errors.length) return { text: raw, toast: '参考素材不可用，已复制原文' };
    const refs = selection.selectedReferences;
    const cfg = engineEnv().appConfig();
    const built = buildVideoConfig({
      shot,
      project: work,
      capability,
      referenceList: refs,
      fallbackAspectRatio: cfg.defaultAspectRatio,
      referenceAnchorNote: referenceAnchorNote(refs, work.assets),
      textAppearanceNote: textAppearanceNote(shot, work.assets, refs, productType),
      timelineToShotLabels: cfg.videoTimelineToShotLabels,
      prefix: cfg.videoPromptPrefix,
      suffix: cfg.videoPromptSuffix,
      audioCount: refs.filter((r) => r.kind === 'audio').length,
    });
    return { text: built.prompt, toast: '已复制完整出片提示词' };
  } catch (e) {
    return { text: raw, toast: `已复制原文：${humanizeError(e)}` };
  }
}

/** Every shot's prompts, blocks separated by a rule line; empty with no shots. */
export function allShotPrompts(shots: readonly Shot[]): CopyText {
  if (shots.length === 0) return { text: '', toast: '没有分镜可复制' };
  const blocks = shots.map((s, i) => {
    const content = typeof s.content === 'string' ? s.content : '';
    const grid = trimmedText(s.gridPrompt) ? String(s.gridPrompt) : content;
    const lines = [`【镜 #${i + 1}】`, '· 分镜提示词：', grid];
    if (content !== grid) lines.push('· 视频提示词：', content);
    return lines.join('\n');
  });
  return { text: blocks.join('\n\n──────────\n\n'), toast: '已复制到剪贴板' };
}
