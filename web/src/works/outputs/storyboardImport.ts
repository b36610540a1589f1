// Importing a saved storyboard text into the work's production area: the
// shared parser, with the shared AI repair when the text holds no known
// blocks, the field check of what was parsed, and the merge into the work.
import { parseWithRecovery, type RecoveryOptions, type RecoveryResult } from '@/works/parse/recovery';
import { mergeParsedIntoProject, type ParsedStoryboard } from '@/works/parse';
import type { ProjectRecord } from '@/records/projectRecord';

export const STORYBOARD_STEP = /分镜|镜头|storyboard|shot/i;
const REVIEW_STEP = /审核|审计|评审|复审|质检|质量|review|audit|qa/i;

export const isStoryboardStep = (step: string): boolean => STORYBOARD_STEP.test(step) && !REVIEW_STEP.test(step);

/** Parses a storyboard text, repairing it through the active text model when nothing is recognised. */
export function repairStoryboardText(text: string, options: RecoveryOptions = {}): Promise<RecoveryResult> {
  return parseWithRecovery(text, options);
}

const isEmpty = (v: unknown): boolean => v === undefined || v === null || (typeof v === 'string' && v.trim() === '') || (Array.isArray(v) && v.length === 0);

/** The field check of parsed results, as shown to the model. */
export function fieldCheckReport(parsed: ParsedStoryboard): string {
  const lines: string[] = [];
  let complete = 0;
  const shotFields: [string, string][] = [['content', '视频提示词'], ['gridPrompt', '分镜图提示词'], ['duration', '时长'], ['characters', '出场角色']];
  const assetFields: [string, string][] = [['imagePrompt', '图片提示词'], ['role', '一句话定位']];
  for (const s of parsed.shots) {
    const missing = shotFields.filter(([k]) => isEmpty((s as Record<string, unknown>)[k])).map(([, l]) => l);
    if (missing.length) lines.push(`· 镜${s.index} 缺：${missing.join('、')}`);
    else complete++;
  }
  for (const a of parsed.assets) {
    const missing = assetFields.filter(([k]) => isEmpty((a as Record<string, unknown>)[k])).map(([, l]) => l);
    if (missing.length) lines.push(`· ${a.name} 缺：${missing.join('、')}`);
    else complete++;
  }
  const total = parsed.shots.length + parsed.assets.length;
  if (lines.length === 0) return `字段齐全：分镜 ${parsed.shots.length}、资产 ${parsed.assets.length}，全部通过校验。`;
  return [`字段校验：${complete}/${total} 条齐全，${lines.length} 条缺字段：`, ...lines.slice(0, 20)].join('\n');
}

export interface ImportCounts {
  shotsAdded: number;
  assetsAdded: number;
  voiceProfilesAdded: number;
}

/** Merges parsed shots, assets and voice profiles into the work and saves it when anything was parsed. */
export async function importParsedIntoWork(
  work: ProjectRecord,
  parsed: ParsedStoryboard,
  options: { episodeId?: string; merge?: boolean; persist?: () => Promise<void> | void } = {},
): Promise<ImportCounts> {
  const before = { s: work.shots.length, a: work.assets.length, v: (work.voiceProfiles ?? []).length };
  const shots = options.episodeId
    ? parsed.shots.map((s) => ({ ...s, episodeId: s.episodeId || options.episodeId, epIndex: s.epIndex ?? s.index }))
    : parsed.shots;
  mergeParsedIntoProject(work, { ...parsed, shots }, options.merge ?? true);
  if (parsed.shots.length + parsed.assets.length + parsed.voiceProfiles.length > 0) await options.persist?.();
  return {
    shotsAdded: Math.max(0, work.shots.length - before.s),
    assetsAdded: Math.max(0, work.assets.length - before.a),
    voiceProfilesAdded: Math.max(0, (work.voiceProfiles ?? []).length - before.v),
  };
}
