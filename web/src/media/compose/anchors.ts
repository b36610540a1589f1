// Asset anchors: the "@name" mentions of a shot's text that bind the shot to
// asset cards. Mentions are read with the shared tokenizer; this module
// decides which cards they name, which names have no card, and removes an
// anchor from a shot's texts.
import { isAtSign, isMentionDelimiter, mentionOccurrences, scanMentions } from './mentionSyntax'

/** The fields of an asset that composition reads. */
export interface AnchorAsset {
  id: string
  name: string
  type: string
  imageKey?: string
  imageKeys?: string[]
  refKey?: string
  audioKey?: string
  audioKeys?: string[]
  imagePrompt?: string
  [key: string]: unknown
}

/** The fields of a shot that composition reads (and `lowConfidence`, which it clears). */
export interface AnchorShot {
  content?: string
  gridPrompt?: string
  refIds?: string[] | null
  lowConfidence?: boolean
  [key: string]: unknown
}

export const COMIC_LINE = 'comic'

/** The text whose anchors count: comics join the page prompt and the video prompt. */
export function anchorText(shot: AnchorShot, productType?: string): string {
  const content = typeof shot.content === 'string' ? shot.content : ''
  if (productType !== COMIC_LINE) return content
  const grid = typeof shot.gridPrompt === 'string' ? shot.gridPrompt : ''
  return [grid.trim(), content.trim()].filter(Boolean).join('\n')
}

interface AnchorMatch {
  at: number
  end: number
  asset: AnchorAsset
}

const assetName = (a: AnchorAsset): string => (typeof a.name === 'string' ? a.name.trim() : '')

/**
 * Matches of "@" + asset name in `text`, longest name first at a position,
 * no overlaps, each asset once, in text order.
 */
export function matchAnchors(text: string, assets: readonly AnchorAsset[]): AnchorMatch[] {
  const named = assets.filter((a) => assetName(a) !== '').sort((a, b) => assetName(b).length - assetName(a).length)
  const all: AnchorMatch[] = []
  for (const asset of named) {
    const name = assetName(asset)
    for (const at of mentionOccurrences(text, name)) all.push({ at, end: at + 1 + name.length, asset })
  }
  all.sort((a, b) => a.at - b.at || b.end - a.end)
  const kept: AnchorMatch[] = []
  const taken = new Set<AnchorAsset>()
  let lastAt = -1
  let reach = -1
  for (const m of all) {
    if (m.at === lastAt) continue // only the longest match of a position
    lastAt = m.at
    if (m.at < reach || taken.has(m.asset)) continue
    kept.push(m)
    taken.add(m.asset)
    reach = m.end
  }
  return kept
}

/** Whether the shot's text has anchors, and the cards they name in text order. */
export function findAnchoredAssets<A extends AnchorAsset>(
  shot: AnchorShot,
  assets: readonly A[],
  productType?: string,
): { hasAnchors: boolean; assets: A[] } {
  const text = anchorText(shot, productType)
  const hasAnchors = scanMentions(text).length > 0
  if (!hasAnchors) return { hasAnchors, assets: [] }
  return { hasAnchors, assets: matchAnchors(text, assets).map((m) => m.asset as A) }
}

/** The ids of the anchored cards; empty without anchors. */
export function anchoredAssetIds(shot: AnchorShot, assets: readonly AnchorAsset[], productType?: string): string[] {
  return findAnchoredAssets(shot, assets, productType).assets.map((a) => a.id)
}

/**
 * The cards a shot refers to: its anchors when it has any, else its `refIds`
 * (missing ids skipped), else none. Clears the shot's `lowConfidence`.
 */
export function shotReferencedAssets<A extends AnchorAsset>(shot: AnchorShot, assets: readonly A[], productType?: string): A[] {
  shot.lowConfidence = false
  const anchored = findAnchoredAssets(shot, assets, productType)
  if (anchored.hasAnchors) return anchored.assets
  const ids = Array.isArray(shot.refIds) ? shot.refIds : []
  const byId = new Map(assets.map((a) => [a.id, a] as const))
  return ids.map((id) => byId.get(id)).filter((a): a is A => a !== undefined)
}

/** Anchor names that are neither a card's name nor begin with one, each once. */
export function anchorsWithoutAsset(shot: AnchorShot, assets: readonly AnchorAsset[], productType?: string): string[] {
  const names = assets.map(assetName).filter(Boolean)
  const out: string[] = []
  for (const t of scanMentions(anchorText(shot, productType))) {
    if (names.some((n) => t.name === n || t.name.startsWith(n))) continue
    if (!out.includes(t.name)) out.push(t.name)
  }
  return out
}

const SPACE_BEFORE = /[ \t]+([，。；、！？：:）】」』])/g
const SPACE_AFTER = /([，。；、！？：:（【「『])[ \t]+/g

function tidyAfterRemoval(text: string): string {
  return text.replace(/[ \t]{2,}/g, ' ').replace(SPACE_BEFORE, '$1').replace(SPACE_AFTER, '$1').replace(/^[ \t]+/, '')
}

/** `text` without every anchor of `name` that ends at a blank, a delimiter, a line break or the end. */
export function removeAnchorFromText(text: string, name: string): string {
  const n = name.trim()
  if (!n || !text) return text
  const cut = mentionOccurrences(text, n).filter((at) => {
    const next = text[at + 1 + n.length]
    return next === undefined || /\s/.test(next) || isMentionDelimiter(next) || isAtSign(next)
  })
  if (cut.length === 0) return text
  let out = ''
  let from = 0
  for (const at of cut) {
    out += text.slice(from, at)
    from = at + 1 + n.length
  }
  return tidyAfterRemoval(out + text.slice(from))
}

/** Removes the anchor `name` from the shot's `content` (and its `gridPrompt` for comics). */
export function removeAnchor(shot: AnchorShot, name: string, productType?: string): void {
  if (typeof shot.content === 'string') shot.content = removeAnchorFromText(shot.content, name)
  if (productType === COMIC_LINE && typeof shot.gridPrompt === 'string') shot.gridPrompt = removeAnchorFromText(shot.gridPrompt, name)
}

/** The image an asset shows: `imageKey`, else its newest non-empty `imageKeys` entry, else `refKey`; trimmed. */
export function assetDisplayImageKey(asset: Pick<AnchorAsset, 'imageKey' | 'imageKeys' | 'refKey'>): string {
  const own = typeof asset.imageKey === 'string' ? asset.imageKey.trim() : ''
  if (own) return own
  const keys = Array.isArray(asset.imageKeys) ? asset.imageKeys : []
  for (let i = keys.length - 1; i >= 0; i--) {
    const k = typeof keys[i] === 'string' ? keys[i]!.trim() : ''
    if (k) return k
  }
  return typeof asset.refKey === 'string' ? asset.refKey.trim() : ''
}

/** A voice card's sound: `audioKey`, else its newest non-empty `audioKeys` entry. */
export function assetAudioKey(asset: Pick<AnchorAsset, 'audioKey' | 'audioKeys'>): string {
  const own = typeof asset.audioKey === 'string' ? asset.audioKey.trim() : ''
  if (own) return own
  const keys = Array.isArray(asset.audioKeys) ? asset.audioKeys : []
  for (let i = keys.length - 1; i >= 0; i--) {
    const k = typeof keys[i] === 'string' ? keys[i]!.trim() : ''
    if (k) return k
  }
  return ''
}

const TYPE_ORDER: Record<string, number> = { character: 0, scene: 1, prop: 2 }

/** Cards ordered character, scene, prop, others; stable within a type. */
export function sortByAssetType<A extends { type: string }>(assets: readonly A[]): A[] {
  return assets
    .map((a, i) => ({ a, i }))
    .sort((x, y) => (TYPE_ORDER[x.a.type] ?? 3) - (TYPE_ORDER[y.a.type] ?? 3) || x.i - y.i)
    .map((e) => e.a)
}
