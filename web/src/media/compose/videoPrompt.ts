// The video prompt: timeline relabelling, the two prompt families with their
// own syntax, the reference anchor note, the appearance note for characters
// sent without an image, and the final assembly.
import { type AnchorAsset, type AnchorShot, shotReferencedAssets } from './anchors'
import { withPromptAffixes } from '@/media/assetTemplates'
import type { VideoReference } from './references'

export const STRICT_HEADER = '严格遵循以下正文执行视频生成：台词逐字使用原文，禁止增词、删词、改词、漏词、调换顺序，禁止更换说话人。'
export const ONE_TAKE_LINE = 'One take. Pan or push to the speaker. No fade, no dissolve, no crossfade.'
export const MISSING_VIDEO_PROMPT_TEXT = '缺少视频提示词'

export const ANCHOR_NOTE_HEADING = '【参考素材锚点声明】'
export const ANCHOR_NOTE_ORDER = '参考图片按以下顺序与资产一一对应；始终按此顺序使用，不得调换、串用或混用：'
export const ANCHOR_NOTE_LISTED =
  '上表只列出本次发出的参考图。列入上表的 `@资产名` 与正文锚点逐字一致，并对应那一张参考图的身份与外观；动作、表情、朝向、位置等本镜状态以下文为准，不得照抄参考图姿势。正文未提及的状态，保持该参考图默认外观。'
export const ANCHOR_NOTE_UNLISTED = '未列入上表的 `@资产名` 没有参考图，不要在上表里找图。'
export const STORYBOARD_REF_TEXT = '＝本镜首帧参考图（本镜开场画面结构与镜头参考使用）'

export const APPEARANCE_HEADING = '【无图角色外形】'
export const APPEARANCE_RULE = '画面中出现上列 @角色名 时保持该外形，不换脸、不换装。'

// ---- timeline ----------------------------------------------------------------

const TIMELINE_HEADING = /^([ \t]*)(?:连续时间轴|分秒运镜及切镜视频提示词|分秒运镜|分秒切镜|运镜时间轴|切镜时间轴)[ \t]*[:：][ \t]*/gm
const NUM = String.raw`\d+(?:\.\d+)?`
const CLOCK = String.raw`\d{1,2}:\d{2}(?:\.\d+)?`
const MARKER = new RegExp(
  String.raw`(?<![\dA-Za-z.:])(?:${CLOCK}\s*[-–—~]\s*${CLOCK}|${NUM}(?:\s*[-–—~]\s*${NUM})?\s*秒|Shot\s*\d+|镜\s*\d+(?=\s*[:：]))` +
    String.raw`(?:\s*[:：，,;；。][ \t]*|[ \t]+|$)`,
  'gim',
)

/** Time markers (and existing shot labels) become "Shot {n}：" (or "镜 {n}："), numbered from 1. */
export function timelineToShotLabels(text: string, useShotWord = true): string {
  let n = 0
  const word = useShotWord ? 'Shot' : '镜'
  return text.replace(TIMELINE_HEADING, '$1').replace(MARKER, (m) => {
    // "Shot 3" without a colon is prose, not a label.
    if (/^shot/i.test(m) && !/[:：]/.test(m)) return m
    n += 1
    return `${word} ${n}：`
  })
}

const DURATION_FRAGMENT = /([｜|])\s*总时长\s*\d+(?:\.\d+)?\s*秒\s*[｜|]/g

/** The trimmed body with "｜总时长 N秒｜" fragments reduced to their first bar. */
export function reduceDurationFragments(text: string): string {
  return text.trim().replace(DURATION_FRAGMENT, '$1')
}

// ---- families ----------------------------------------------------------------

export type PromptFamily = 'plain' | 'subject' | 'grok'

/** The body without leading copies of the strict header. */
export function stripStrictHeader(body: string): string {
  let out = body.trim()
  while (out.startsWith(STRICT_HEADER)) out = out.slice(STRICT_HEADER.length).trim()
  return out
}

export function promptFamily(body: string): PromptFamily {
  const text = stripStrictHeader(body)
  if (/^subject_definitions\s*[:：]/i.test(text)) return 'subject'
  if (/^grok_ref2v\s*[:：]/i.test(text)) return 'grok'
  return 'plain'
}

/** The video prompt body of a shot: trimmed, fragments reduced, relabelled when asked (never for the grok family). */
export function videoPromptBody(content: string, relabel: boolean): string {
  const body = reduceDurationFragments(content)
  if (!body) throw new Error(MISSING_VIDEO_PROMPT_TEXT)
  return relabel && promptFamily(body) !== 'grok' ? timelineToShotLabels(body) : body
}

const IMAGE_TAG_LINE = /^[ \t]*<IMAGE_\d+>[ \t]*是.*$/
const NOTE_IMAGE_LINE = /^第(\d+)张图＝(.*)$/

/** The "<IMAGE_n> 是 …" lines derived from an anchor note. */
export function grokImageLines(anchorNote: string): string[] {
  const out: string[] = []
  for (const line of anchorNote.split('\n')) {
    const m = NOTE_IMAGE_LINE.exec(line.trim())
    if (!m) continue
    const tag = `<IMAGE_${Number(m[1]) - 1}>`
    const rest = m[2]!
    const anchor = /^[@＠][^\s（(【\[]+/.exec(rest)
    if (anchor) out.push(`${tag} 是 ${anchor[0]}`)
    else if (/本镜首帧|分镜/.test(rest)) out.push(`${tag} 是 本镜分镜图`)
    else if (/用户上传/.test(rest)) out.push(`${tag} 是 用户上传参考图`)
    else out.push(`${tag} 是 ${rest.replace(/（[^）]*）|\([^)]*\)|【[^】]*】|\[[^\]]*\]/g, '').trim()}`)
  }
  return out
}

function grokBody(body: string, anchorNote: string): string {
  const lines = body.split('\n').filter((l) => !IMAGE_TAG_LINE.test(l) && l.trim() !== ONE_TAKE_LINE)
  const at = lines.findIndex((l) => /^\s*grok_ref2v\s*[:：]/i.test(l))
  lines.splice(at + 1, 0, ...grokImageLines(anchorNote), ONE_TAKE_LINE)
  return lines.join('\n')
}

const AUDIO_LINE = /^[ \t]*<Audio\s*\d+>[ \t]*(?:是|[:：]).*(?:\n|$)/gm
const AUDIO_PHRASE = /音色参考\s*<Audio\s*\d+>\s*[，,]/g
const AUDIO_BY = /以\s*(?:<Audio\s*\d+>\s*[、，,和及与]?\s*)+为音色参考/g
const REF_GEN = '[reference generation]'
const REF_GEN_AUDIO = '[reference generation + audio reference]'

function subjectOf(text: string, k: number): string | null {
  const m = new RegExp(String.raw`<Subject\s+([^>]+?)>\s*\(S${k}\)`).exec(text)
  return m ? m[1]!.trim() : null
}

function insertBefore(lines: string[], heading: RegExp, add: string[]): void {
  const at = lines.findIndex((l) => heading.test(l))
  if (at >= 0) lines.splice(at, 0, ...add)
  else lines.push(...add)
}

function subjectBody(body: string, audioCount: number): string {
  let text = body.replace(AUDIO_LINE, '').replace(AUDIO_PHRASE, '').replace(AUDIO_BY, '').split(REF_GEN_AUDIO).join(REF_GEN)
  if (audioCount < 1) return text
  const subjects = Array.from({ length: audioCount }, (_, i) => subjectOf(text, i + 1))
  const lines = text.split('\n')
  insertBefore(
    lines,
    /^\s*summary\s*:/i,
    subjects.map((s, i) =>
      s ? `<Audio ${i + 1}> 是 <Subject ${s}> (S${i + 1}) 的音色参考，保持音色不变。` : `<Audio ${i + 1}> 是 第${i + 1}段参考音频的音色参考，保持音色不变。`,
    ),
  )
  insertBefore(
    lines,
    /^\s*detailed_description\s*:/i,
    subjects.map((s, i) =>
      s ? `<Audio ${i + 1}>：reference - 其音色引导 <Subject ${s}> 的对白，不直接拷贝原信号。` : `<Audio ${i + 1}>：reference - 其音色引导本镜对白，不直接拷贝原信号。`,
    ),
  )
  text = lines.join('\n').split(REF_GEN).join(REF_GEN_AUDIO)
  const detailAt = text.search(/^\s*detailed_description\s*:/im)
  if (detailAt >= 0) {
    let detail = text.slice(detailAt)
    subjects.forEach((s, i) => {
      if (!s) return
      const label = `<Subject ${s}> (S${i + 1})`
      const pos = detail.indexOf(label)
      if (pos >= 0) detail = `${detail.slice(0, pos)}音色参考 <Audio ${i + 1}>，${detail.slice(pos)}`
    })
    text = text.slice(0, detailAt) + detail
  }
  return text
}

const NO_SUBTITLE_WORDS = [/字幕清洗|字幕清晰|画面无字幕|不要出现字幕|禁止字幕|不要字幕|无字幕/g, /[[(（【]\s*no\s+srt\s*[\])）】]|no\s+subtitles?|no\s+captions?/gi]

/** Subject family: subtitle words removed and the punctuation tidied. */
export function removeSubtitleWords(text: string): string {
  let out = text
  for (const re of NO_SUBTITLE_WORDS) out = out.replace(re, '')
  return out
    .replace(/[，,](?:\s*[，,])+/g, '，')
    .replace(/。(?:\s*。)+/g, '。')
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+$/gm, '')
    .replace(/^[\s，,。.;；:：、!！?？]+$/gm, '')
    .replace(/\n{3,}/g, '\n\n')
}

export interface VideoPromptOptions {
  anchorNote?: string
  hasReferences?: boolean
  prefix?: string
  suffix?: string
  audioCount?: number
  textAppearanceNote?: string
}

/** The sent video prompt of a body. */
export function composeVideoPrompt(rawBody: string, o: VideoPromptOptions = {}): string {
  const body = stripStrictHeader(rawBody)
  const family = promptFamily(body)
  if (family === 'grok') return withPromptAffixes(grokBody(body, o.anchorNote ?? ''), o.prefix, o.suffix)
  if (family === 'subject') return removeSubtitleWords(withPromptAffixes(subjectBody(body, o.audioCount ?? 0), o.prefix, o.suffix))
  const blocks = [o.hasReferences ? (o.anchorNote ?? '') : '', o.textAppearanceNote ?? '', STRICT_HEADER, body].filter((b) => b.trim() !== '')
  return withPromptAffixes(blocks.join('\n\n'), o.prefix, o.suffix)
}

// ---- notes ---------------------------------------------------------------------

const TYPE_MARK: Record<string, string> = { character: '（角色）', scene: '（场景）', prop: '（道具）' }

/** The anchor declaration of the loaded references; empty without references. */
export function referenceAnchorNote(refs: readonly VideoReference[], assets: readonly AnchorAsset[]): string {
  if (refs.length === 0) return ''
  const byId = new Map(assets.map((a) => [a.id, a] as const))
  const characters = refs
    .filter((r) => r.kind === 'image' && r.origin === 'asset' && byId.get(r.assetId ?? '')?.type === 'character')
    .map((r) => byId.get(r.assetId ?? '')!.name)
  const counts = { image: 0, video: 0, audio: 0 }
  const lines: string[] = []
  for (const r of refs) {
    const n = ++counts[r.kind]
    const asset = r.assetId ? byId.get(r.assetId) : undefined
    if (r.kind === 'image') {
      if (r.origin === 'storyboard') lines.push(`第${n}张图${STORYBOARD_REF_TEXT}`)
      else if (r.origin === 'upload-image') lines.push(`第${n}张图＝${r.label}（用户上传参考图）`)
      else lines.push(`第${n}张图＝@${asset?.name ?? r.label}${TYPE_MARK[asset?.type ?? ''] ?? ''}`)
    } else if (r.kind === 'video') {
      lines.push(`第${n}段参考视频＝${r.label}`)
    } else if (r.origin === 'asset') {
      lines.push(`第${n}段参考音频＝@${asset?.name ?? r.label}（音色）`)
    } else if (r.origin === 'upload-audio' && characters[n - 1]) {
      lines.push(`第${n}段参考音频＝@${characters[n - 1]}（角色音色）`)
    } else {
      lines.push(`第${n}段参考音频＝${r.label}`)
    }
  }
  return [ANCHOR_NOTE_HEADING, ANCHOR_NOTE_ORDER, '', ...lines, '', ANCHOR_NOTE_LISTED, ANCHOR_NOTE_UNLISTED].join('\n')
}

/** The looks of referenced characters that go without an image; empty when there are none. */
export function textAppearanceNote(shot: AnchorShot, assets: readonly AnchorAsset[], refs: readonly VideoReference[], productType?: string): string {
  const sent = new Set(refs.filter((r) => r.kind === 'image' && r.origin === 'asset').map((r) => r.assetId))
  const lines = shotReferencedAssets(shot, assets, productType)
    .filter((a) => a.type === 'character' && !sent.has(a.id) && typeof a.imagePrompt === 'string' && a.imagePrompt.trim() !== '')
    .map((a) => `@${a.name} ＝ ${a.imagePrompt!.trim()}`)
  return lines.length ? [APPEARANCE_HEADING, ...lines, APPEARANCE_RULE].join('\n') : ''
}
