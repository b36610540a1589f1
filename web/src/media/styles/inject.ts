// How the global style reaches a generation request: the style text line,
// whether the style image goes along for a scope and a site, its key, and the
// declaration appended when it does.
import { findBuiltinPreset, type GenerationStyle } from '@/records/stylePresets';

export const STYLE_LINE_HEAD = '【全局画风】';
export const STYLE_IMAGE_DECLARATION =
  '【画风参考图声明】本次提交的参考图中最后一张是画风示例图：只模仿它的画面风格（色调、光影、质感、渲染手法），严禁参考其中的人物长相、服装、场景、道具等具体内容；其余参考图按正常角色/场景垫图使用。';
/** For the text stages that mention the chosen style. */
export const STYLE_TEXT_STAGE_NOTE = '（仅作氛围参考：画风词由出图阶段统一注入，本阶段及后续文本阶段都不要把画风词写进剧本、资产卡或分镜字段）';
/** The one site that takes no style example image. */
export const NO_STYLE_IMAGE_SITE = 'agnes-ai-personal';

type StyleLike = Partial<GenerationStyle> | null | undefined;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function styleTextLine(style: StyleLike): string {
  const prompt = text(style?.prompt).trim();
  return style?.enabled && prompt ? STYLE_LINE_HEAD + prompt : '';
}

export function siteAcceptsStyleImage(siteId?: string | null): boolean {
  return siteId !== NO_STYLE_IMAGE_SITE;
}

/** The style's own reference key, else its built-in preset's example image. */
export function styleReferenceKey(style: StyleLike): string {
  const own = text(style?.referenceKey).trim();
  if (own) return own;
  const id = text(style?.styleId);
  return (id && findBuiltinPreset(id)?.referenceKey) || '';
}

export function styleImageApplies(style: StyleLike, scope: 'asset' | 'grid'): boolean {
  if (!style?.enabled || !styleReferenceKey(style)) return false;
  return scope === 'asset' ? !!style.applyToAsset : !!style.applyToGrid;
}

export function styleImageDeclaration(attached: boolean): string {
  return attached ? STYLE_IMAGE_DECLARATION : '';
}
