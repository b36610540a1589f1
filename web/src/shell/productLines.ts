// The product lines as the launcher and the works views name them: title,
// English caption, the model kinds a line needs before work can start, and
// the settings button's readiness tooltip for a line.
import { type ModelKind, isModelKindReady } from './sitesAccess';

/** A work's product line as stored; "drama" works follow the palvo steps. */
export type ProductType = 'palvo' | 'comic' | 'ecom' | 'drama';

export type LineKey = 'palvo' | 'comic' | 'ecom';

export interface LineInfo {
  title: string;
  caption: string;
  /** Model kinds that must be ready before work on this line can start. */
  kinds: readonly ModelKind[];
}

export const LINE_INFO: Readonly<Record<LineKey, LineInfo>> = {
  palvo: { title: '漫剧', caption: 'COMIC DRAMA', kinds: ['text', 'image', 'video'] },
  comic: { title: '漫画', caption: 'WEBTOON', kinds: ['text', 'image'] },
  ecom: { title: '电商', caption: 'E-COMMERCE', kinds: ['text', 'image', 'video'] },
};

export const MODEL_KIND_LABELS: Readonly<Record<ModelKind, string>> = { text: '文本', image: '图片', video: '视频' };

/** A line key; anything else (missing, "drama", unknown) counts as "palvo". */
export function lineOf(value: unknown): LineKey {
  return value === 'comic' || value === 'ecom' ? value : 'palvo';
}

/** "设置" when every kind the line needs is ready, else which kinds are missing (with a warning dot). */
export function lineSettingsTip(
  line: LineKey,
  ready: (kind: ModelKind) => boolean = isModelKindReady,
): { text: string; warn: boolean } {
  const missing = LINE_INFO[line].kinds.filter((k) => !ready(k)).map((k) => MODEL_KIND_LABELS[k]);
  return missing.length === 0 ? { text: '设置', warn: false } : { text: `渠道未就绪：缺少${missing.join(' / ')}模型`, warn: true };
}
