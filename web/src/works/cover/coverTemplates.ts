// The cover templates, their aspect ratios, the prompt a template and the
// user's fields make, the file and save-as names, and the batch count choice.
import { zeroPad } from '@/shell/text/digits';

export type CoverOrientation = '竖版' | '横版';

export interface CoverTemplate {
  scheme: string;
  name: string;
  blurb: string;
  orientation: CoverOrientation;
}

export const COVER_TEMPLATES: readonly CoverTemplate[] = [
  { scheme: 'top-title', name: '大标题居中竖版', blurb: '顶区 25% · 中下半身', orientation: '竖版' },
  { scheme: 'bottom-bar', name: '底栏标题七分身站姿', blurb: '底栏 20% · 七分身', orientation: '竖版' },
  { scheme: 'split', name: '双人左右分栏', blurb: '左右对视 · 顶区标题', orientation: '竖版' },
  { scheme: 'diagonal', name: '斜向冲突封面', blurb: '对角线推进 · 右上标题', orientation: '竖版' },
  { scheme: 'face', name: '情绪面部特写', blurb: '面部中心 · 底条标题', orientation: '竖版' },
  { scheme: 'group', name: '群像叠层竖版', blurb: '多层群像 · 顶区标题', orientation: '竖版' },
  { scheme: 'scene-person', name: '场景压境竖版', blurb: '上景下人 · 过渡带标题', orientation: '竖版' },
  { scheme: 'mid-banner', name: '书名横幅居中', blurb: '中部横幅书名', orientation: '竖版' },
  { scheme: 'circle', name: '圆景框甜宠', blurb: '圆框对视 · 框下标题', orientation: '竖版' },
  { scheme: 'side-info', name: '右侧信息栏竖版', blurb: '左视觉 · 右信息栏', orientation: '竖版' },
  { scheme: 'top-tag-hook', name: '顶标钩子封面', blurb: '顶标 · 底钩子', orientation: '竖版' },
  { scheme: 'wide-left-title', name: '左文右图横版', blurb: '左文 38% · 右半身', orientation: '横版' },
  { scheme: 'wide-bottom-bar', name: '底栏标题横版', blurb: '底栏 22% · 半身偏上', orientation: '横版' },
  { scheme: 'wide-top-title', name: '顶栏标题横版', blurb: '顶区 24% · 中下半身', orientation: '横版' },
  { scheme: 'wide-duo', name: '双人左右对峙横版', blurb: '左右对视 · 顶区标题', orientation: '横版' },
  { scheme: 'wide-scene', name: '场景压顶横版', blurb: '上景 60% · 过渡带标题', orientation: '横版' },
];

export const DEFAULT_SCHEME = 'top-title';
export const DEFAULT_RATIO = '3:4';

export const templateOf = (scheme: string): CoverTemplate =>
  COVER_TEMPLATES.find((t) => t.scheme === scheme) ?? COVER_TEMPLATES[0]!;

export const previewUrl = (scheme: string): string => `/template-previews/${scheme}.webp`;

export function ratiosOf(orientation: CoverOrientation): string[] {
  return orientation === '横版' ? ['4:3', '16:9'] : ['3:4', '9:16'];
}

/** The ratio kept when the template changes: the current one when offered, else 3:4 or 16:9. */
export function ratioForTemplate(scheme: string, current: string): string {
  const orientation = templateOf(scheme).orientation;
  if (ratiosOf(orientation).includes(current)) return current;
  return orientation === '横版' ? '16:9' : '3:4';
}

/** Landscape group for 4:3 and 16:9, portrait for everything else. */
export const groupOfRatio = (ratio: string): CoverOrientation => (ratio === '4:3' || ratio === '16:9' ? '横版' : '竖版');

export function matchTemplates(query: string, tab: '全部' | CoverOrientation): CoverTemplate[] {
  const q = query.trim();
  return COVER_TEMPLATES.filter((t) => (tab === '全部' || t.orientation === tab) && (!q || t.name.includes(q) || t.blurb.includes(q)));
}

export interface CoverPromptInput {
  scheme: string;
  title: string;
  subtitle: string;
  description: string;
  references: number;
  withText?: boolean;
}

export function buildCoverPrompt(input: CoverPromptInput): string {
  const t = templateOf(input.scheme);
  const description = input.description.trim();
  const lines: string[] = [];
  if (description) lines.push(description);
  else if (input.references > 0) {
    lines.push('以参考图中的角色与场景为准：保持人物形象、服装与场景一致，按模板版式重新构图出封面主视觉，突出主角，氛围贴合作品基调。');
  } else lines.push('按模板版式生成封面主视觉：突出主角、构图饱满有张力、光影有质感，氛围贴合作品基调。');
  lines.push(`排版版式：${t.name}，${t.blurb}。`);
  if (description && input.references > 0) lines.push('参考图用于锁定角色形象与场景一致性。');
  if (input.withText !== false) {
    const title = input.title.trim();
    const subtitle = input.subtitle.trim();
    if (title) lines.push(`标题文字：「${title}」`);
    if (subtitle) lines.push(`副标题：「${subtitle}」`);
    if (title || subtitle) lines.push('准确绘出标题与副标题，排版精美、准确出字，文字不压脸、不贴边。');
  }
  return lines.join('\n');
}

/** A name cleaned of path and control characters, blanks collapsed, cut to `max`. */
export function cleanName(text: string, max: number, fallback: string): string {
  const t = String(text ?? '').replace(/[\\/:*?"<>|\r\n\t]/g, ' ').replace(/\s+/g, ' ').trim().slice(0, max).trim();
  return t || fallback;
}

const MIME_EXT: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/jpg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif' };

/** "<template>-<ISO start with - for : and .>_<position>.<ext>". */
export function coverFileName(templateName: string, startedAt: number, position: number, mime: string): string {
  const stamp = new Date(startedAt).toISOString().replace(/[:.]/g, '-');
  const ext = MIME_EXT[String(mime ?? '').toLowerCase()] ?? 'bin';
  return `${cleanName(templateName, 24, '封面')}-${stamp}_${position}.${ext}`;
}


/** "封面_<title>_<yyyymmdd>_<hhmm>.png" in local time. */
export function coverSaveName(title: string, at: number): string {
  const d = new Date(at);
  return `封面_${cleanName(title, 40, '未命名')}_${d.getFullYear()}${zeroPad(d.getMonth() + 1)}${zeroPad(d.getDate())}_${zeroPad(d.getHours())}${zeroPad(d.getMinutes())}.png`;
}

/** "MM-DD HH:mm" in local time. */
export function coverTimeLabel(at: number): string {
  const d = new Date(at);
  return `${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())} ${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`;
}

export const COUNT_KEY = 'cover.generateCount';

/** The stored batch count: a whole number 1 to 4, anything else 1. */
export function readGenerateCount(storage: Pick<Storage, 'getItem'> = localStorage): number {
  const n = Number(storage.getItem(COUNT_KEY));
  return Number.isInteger(n) && n >= 1 && n <= 4 ? n : 1;
}

export function writeGenerateCount(n: number, storage: Pick<Storage, 'setItem'> = localStorage): void {
  storage.setItem(COUNT_KEY, String(Number.isInteger(n) && n >= 1 && n <= 4 ? n : 1));
}
