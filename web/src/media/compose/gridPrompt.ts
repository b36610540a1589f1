// The grid (storyboard or page) image prompt: the identity map that binds each
// sent asset image to its "@name", the global style line, the user's prefix
// and suffix, and the style-image declaration.
import { withPromptAffixes } from '@/media/assetTemplates'
import { styleImageDeclaration, styleTextLine } from '@/media/styles';
import type { GenerationStyle } from '@/records/stylePresets';

export const IDENTITY_MAP_HEADING = '【参考图身份映射（严格执行）】'
export const IDENTITY_STYLE_LINE = '参考图{k}：全局画风参考，仅约束画风，不替代任何角色或场景身份。'
export const IDENTITY_FACE_RULE = '角色的脸型、五官、发型、服装和身份特征必须以各自对应参考图为准；场景空间和标志物以对应场景参考图为准。'
export const IDENTITY_NO_SWAP_RULE = '不得把不同角色参考图的外观互换或混合，不得用画风参考图中的人物替代资产角色。'

const IDENTITY_ROLES: Record<string, { type: string; role: string }> = {
  character: { type: '角色', role: '身份外观参考' },
  scene: { type: '场景', role: '空间环境参考' },
}
const IDENTITY_OTHER = { type: '道具', role: '造型细节参考' }

/** The identity map of the sent asset images (and the style image after them); empty with neither. */
export function gridIdentityMap(assets: ReadonlyArray<{ name: string; type: string }>, styleAttached: boolean): string {
  if (assets.length === 0 && !styleAttached) return ''
  const lines = [IDENTITY_MAP_HEADING]
  assets.forEach((a, i) => {
    const t = IDENTITY_ROLES[a.type] ?? IDENTITY_OTHER
    lines.push(`参考图${i + 1}：${t.type}“${a.name}”的${t.role}；提示词中的 @${a.name} 必须对应这张图。`)
  })
  if (styleAttached) lines.push(IDENTITY_STYLE_LINE.replace('{k}', String(assets.length + 1)))
  lines.push(IDENTITY_FACE_RULE, IDENTITY_NO_SWAP_RULE)
  return lines.join('\n')
}

export interface GridPromptOptions {
  styleReferenceAttached?: boolean
  prefix?: string
  suffix?: string
}

/** Style line, prefix + prompt + suffix, and the style-image declaration, joined by blank lines. */
export function assembleGridPrompt(prompt: string, style: Partial<GenerationStyle> | null | undefined, o: GridPromptOptions = {}): string {
  return [styleTextLine(style), withPromptAffixes(prompt, o.prefix, o.suffix), styleImageDeclaration(Boolean(o.styleReferenceAttached))]
    .filter((s) => s !== '')
    .join('\n\n')
}

/** The prompt as sent: the identity map (when not empty), a blank line, then the assembly. */
export function fullGridPrompt(identityMap: string, assembled: string): string {
  return [identityMap, assembled].filter((s) => s !== '').join('\n\n')
}
