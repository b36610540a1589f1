// The kind of an image or video prompt: a grid storyboard, a multi-reference
// prompt, a first-frame prompt or a plain one. Mentions that a clause negates
// ("不要使用首帧图") do not count.

export type PromptKind = 'grid_storyboard' | 'multi_reference' | 'first_frame' | 'default'

export interface PromptKindShot {
  content?: string
  gridPrompt?: string
  referenceImageMeta?: { mode?: unknown } | null
  [key: string]: unknown
}

const GRID_TAG = /【\s*grid\s*0?(\d)\s*】/gi

/** Panel tags 1..6 all present, or 1..4 all present without 5 or 6. */
export function hasGridPanels(text: string): boolean {
  const seen = new Set<number>()
  for (const m of text.matchAll(GRID_TAG)) seen.add(Number(m[1]))
  const all = (n: number): boolean => Array.from({ length: n }, (_, i) => i + 1).every((k) => seen.has(k))
  return all(6) || (all(4) && !seen.has(5) && !seen.has(6))
}

const MULTI_REFERENCE = [/全能参考/g, /多图参考/g, /多参考图/g, /[@＠]image\s*(?:[2-9]|\d{2,})/gi, /[@＠](?:video|audio)\s*\d+/gi]
const FIRST_FRAME = [
  /剧情首帧/g,
  /首帧(?:图片|图|画面)/g,
  /单图(?:图生视频|首帧)/g,
  /单帧(?:图|画面)/g,
  /唯一视觉起点/g,
  /(?<![a-z])frame\s*0(?!\d)/gi,
  /(?<![a-z])first[\s-]frame/gi,
]
const IMAGE_ONE = [/[@＠]image1\b/gi]

const CLAUSE_BREAK = /[，,。！？!?；;\n]/
const NEGATION = /(?:禁止|不要|不得|严禁|避免|并非|不是|不使用|无需|无须|不采用|(?<![a-z])(?:no|not|without|do not|don't)(?![a-z]))[^，,。！？!?；;\n]{0,28}$/i

/** Whether the clause before `index` ends with a negation. */
export function isNegatedAt(text: string, index: number): boolean {
  let clause = text.slice(Math.max(0, index - 36), index)
  for (let i = clause.length - 1; i >= 0; i--) {
    if (CLAUSE_BREAK.test(clause[i]!)) {
      clause = clause.slice(i + 1)
      break
    }
  }
  return NEGATION.test(clause)
}

/** True when some pattern occurs at least once without a negation before it. */
export function mentionsUnnegated(text: string, patterns: readonly RegExp[]): boolean {
  for (const re of patterns) {
    for (const m of text.matchAll(re)) if (!isNegatedAt(text, m.index ?? 0)) return true
  }
  return false
}

/** The kind of a prompt text alone (without the meta fallback of videos). */
export function textPromptKind(raw: string): PromptKind | null {
  const text = raw.trim()
  if (!text) return null
  if (hasGridPanels(text)) return 'grid_storyboard'
  if (mentionsUnnegated(text, MULTI_REFERENCE)) return 'multi_reference'
  if (mentionsUnnegated(text, FIRST_FRAME)) return 'first_frame'
  if (mentionsUnnegated(text, IMAGE_ONE)) return 'multi_reference'
  return null
}

const GRID_MODES = new Set(['grok_grid_4', 'grok_grid_6'])
const FRAME_MODES = new Set(['first_frame_generated', 'tail_frame_capture', 'tail_frame_asset_strip'])

/** The kind of the shot's image prompt (`gridPrompt`) or video prompt (`content`). */
export function promptKind(_project: unknown, shot: PromptKindShot, target: 'image' | 'video'): PromptKind {
  const text = target === 'image' ? shot.gridPrompt : shot.content
  const own = textPromptKind(typeof text === 'string' ? text : '')
  if (own) return own
  if (target === 'video') {
    const mode = shot.referenceImageMeta?.mode
    if (typeof mode === 'string' && GRID_MODES.has(mode)) return 'grid_storyboard'
    if (typeof mode === 'string' && FRAME_MODES.has(mode)) return 'first_frame'
  }
  return 'default'
}
