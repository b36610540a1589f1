// The two style texts that prompt composition puts into grid prompts.
export interface StyleLike {
  enabled?: boolean
  prompt?: string
  [key: string]: unknown
}

export const STYLE_LINE_PREFIX = '【全局画风】'
export const STYLE_IMAGE_DECLARATION =
  '【画风参考图声明】本次提交的参考图中最后一张是画风示例图：只模仿它的画面风格（色调、光影、质感、渲染手法），严禁参考其中的人物长相、服装、场景、道具等具体内容；其余参考图按正常角色/场景垫图使用。'

/** "【全局画风】" + prompt when the style is enabled and has a prompt, else empty. */
export function styleTextLine(style: StyleLike | null | undefined): string {
  const prompt = typeof style?.prompt === 'string' ? style.prompt.trim() : ''
  return style?.enabled && prompt ? STYLE_LINE_PREFIX + prompt : ''
}

export function styleImageDeclaration(attached: boolean): string {
  return attached ? STYLE_IMAGE_DECLARATION : ''
}
