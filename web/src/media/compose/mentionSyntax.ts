// The one tokenizer of "@name" mentions in shot texts. The prompt editor, the
// shot panel and prompt composition all read mentions through it, so a name
// that shows as a pill is exactly the name that reaches a model.

/** Characters that end a mention name (besides blanks and the at signs). */
export const MENTION_DELIMITERS = ',，。、.;；:：!！?？/()（）[]{}"\'`=“”‘’【】《》<>'

const delimiterSet = new Set(MENTION_DELIMITERS)

export function isAtSign(ch: string | undefined): boolean {
  return ch === '@' || ch === '＠'
}

export function isMentionDelimiter(ch: string | undefined): boolean {
  return ch !== undefined && delimiterSet.has(ch)
}

/** True when `ch` may not be part of a mention name. */
export function endsMentionName(ch: string | undefined): boolean {
  return ch === undefined || /\s/.test(ch) || isAtSign(ch) || delimiterSet.has(ch)
}

/** A mention may start at the text's beginning or after anything but an ASCII letter, digit or underscore. */
export function canStartMention(prev: string | undefined): boolean {
  return prev === undefined || !/[A-Za-z0-9_]/.test(prev)
}

/** image1, VIDEO2, audio10: tokens that address attached media, never cards. */
export function isMediaToken(name: string): boolean {
  return /^(image|video|audio)\d+$/i.test(name)
}

export interface MentionToken {
  /** Index of the at sign. */
  at: number
  /** Index just past the name. */
  end: number
  name: string
}

/**
 * Every mention in `text` in order: an at sign that may start a mention,
 * followed by one or more name characters. Media tokens are left out.
 */
export function scanMentions(text: string): MentionToken[] {
  const out: MentionToken[] = []
  for (let i = 0; i < text.length; i++) {
    if (!isAtSign(text[i]) || !canStartMention(i > 0 ? text[i - 1] : undefined)) continue
    let end = i + 1
    while (end < text.length && !endsMentionName(text[end])) end++
    if (end === i + 1) continue
    const name = text.slice(i + 1, end)
    if (!isMediaToken(name)) out.push({ at: i, end, name })
    i = end - 1
  }
  return out
}

/**
 * Positions where "@" + `name` (either at sign) occurs as a mention start in
 * `text`: the character before the at sign must allow a mention. The name may
 * be followed by anything (a longer name is told apart by the caller).
 */
export function mentionOccurrences(text: string, name: string): number[] {
  const out: number[] = []
  if (!name) return out
  for (let i = text.indexOf(name, 1); i >= 1; i = text.indexOf(name, i + 1)) {
    const at = i - 1
    if (isAtSign(text[at]) && canStartMention(at > 0 ? text[at - 1] : undefined)) out.push(at)
  }
  return out
}
