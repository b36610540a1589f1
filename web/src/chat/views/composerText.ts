// What the composer hands to the chat store: the text the model receives
// (skill-reading instruction first, attachment notes last), attachment
// records for dropped or picked paths, and names for pasted images.
import { endsMentionName, isAtSign, scanMentions } from '@/media/compose/mentionSyntax';
import type { Attachment } from '@/agent/loop/types';
import { fileBaseName, fileExtension } from '@/shell/text/fileNames';

const IMAGE_EXT = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']);

/** The extension of the file a path names; a dot-file's own name (".png") is none. */
export function extOf(path: string): string {
  return /^\.[^.]*$/.test(fileBaseName(path)) ? '' : fileExtension(path);
}

export const isImagePath = (path: string): boolean => IMAGE_EXT.has(extOf(path));
/** The name a path ends in, trailing separators aside; the path itself when it has none. */
export const baseName = (path: string): string => fileBaseName(path.replace(/[\\/]+$/, '')) || path;

/** Attachment records for absolute paths, skipping blanks and paths already attached. */
export function addAttachments(current: Attachment[], paths: string[]): Attachment[] {
  const out = [...current];
  for (const raw of paths) {
    const path = String(raw ?? '').trim();
    if (!path || out.some((a) => a.path === path)) continue;
    out.push({ path, ext: extOf(path) });
  }
  return out;
}

/** "clipboard-{ms}-{i}.png", the name a pasted image is saved under. */
export const clipboardImageName = (ms: number, i: number): string => `clipboard-${ms}-${i}.png`;

export interface MentionedSkill {
  id: string;
  name: string;
}

/** The text sent to the model: the skill-reading instruction, the user's text, then the attachment notes. */
export function outgoingText(text: string, skills: MentionedSkill[], attachments: Attachment[]): string {
  let out = text;
  if (skills.length) {
    const list = skills.map((s) => `「${s.id}/SKILL.md」`).join('、');
    out = `【指定技能】先用 read_skill 读 ${list} 全文，再严格按其流程执行。\n\n${out}`;
  }
  const images = attachments.filter((a) => isImagePath(a.path)).map((a) => a.path);
  const files = attachments.filter((a) => !isImagePath(a.path)).map((a) => a.path);
  if (images.length) out += `\n\n[已附加图片]\n${images.join(', ')}\n图片内容已随本条消息直接提供，请直接查看图片。`;
  if (files.length) out += `\n\n[已附加文件]\n${files.join(', ')}\n请使用 read_file、list_dir 或 glob 工具读取并引用以上文件。`;
  return out;
}

// ---- skill mentions ("@name" or "/name") ----

const isMentionSign = (ch: string | undefined): boolean => isAtSign(ch) || ch === '/';

interface Span {
  start: number;
  end: number;
  name: string;
}

/** Every "@name" or "/name" in the text (the sign at the start or after a blank for "/"). */
function mentionSpans(text: string): Span[] {
  const out: Span[] = scanMentions(text).map((m) => ({ start: m.at, end: m.end, name: m.name }));
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '/' || (i > 0 && !/\s/.test(text[i - 1]!))) continue;
    let end = i + 1;
    while (end < text.length && !endsMentionName(text[end])) end++;
    if (end > i + 1) out.push({ start: i, end, name: text.slice(i + 1, end) });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** The known skills the text mentions, each once, in order of first mention. */
export function mentionedSkills(text: string, skills: readonly MentionedSkill[]): MentionedSkill[] {
  const out: MentionedSkill[] = [];
  for (const span of mentionSpans(text)) {
    const skill = skills.find((s) => s.name === span.name);
    if (skill && !out.some((s) => s.id === skill.id)) out.push(skill);
  }
  return out;
}

/**
 * The span of a known skill's mention that Backspace (caret just past it) or
 * Delete (caret at its sign) would cut into, or null.
 */
export function mentionToRemove(text: string, caret: number, key: 'Backspace' | 'Delete', skills: readonly MentionedSkill[]): { start: number; end: number } | null {
  for (const span of mentionSpans(text)) {
    if (!skills.some((s) => s.name === span.name)) continue;
    if (key === 'Backspace' ? span.end === caret : span.start === caret) return { start: span.start, end: span.end };
  }
  return null;
}

/** The mention being typed at the caret: its sign's position and the name so far. */
export function mentionQuery(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const m = /(^|\s)([@＠/])([^\s@＠/]*)$/.exec(before);
  if (!m || !isMentionSign(m[2])) return null;
  return { start: before.length - m[3]!.length - 1, query: m[3]! };
}
