// The plan dialog's pure rules: the working copy a work opens with, the
// fingerprint that tells whether anything changed, the footer's readiness
// text and the narration units aligned with subtitle cues.
import { toRaw } from 'vue';
import type { RegisteredEmployee } from '@/employees/registry';
import { platformFits, resolveEmployeeRef, styleFitsEmployee } from '@/employees/selection';
import { frameworkOfCreatorType, normalizePlatform, normalizeTone, toneStyleId, TONES, checkProjectSpec, defaultComicSpec, defaultEcomSpec, defaultProjectSpec, isNarrationPlan, normalizeProjectSpec, type ProjectSpec } from '@/records/projectPlan';
import { normalizeRewriteKeepPercent } from '@/records/projectPlan';
import { NARRATION_AUDIO_EXTENSIONS } from '@/media/narration/audio';
import type { SubtitleCue } from '../subtitles';
import type { ProductType } from '@/shell/productLines';
import type { ProjectRecord } from '@/records/projectRecord';
import { planOf, type PlanHolder } from '@/records/workPlan';
import { fileExtension } from '@/shell/text/fileNames';

/** A work as far as its line and plan go. */
type PlannedWork = Pick<ProjectRecord, 'productType'> & PlanHolder;

export const LINE_TITLES: Record<string, string> = { palvo: '漫剧（视频短剧）', comic: '漫画', ecom: '电商（带货短视频）' };
export const NARRATION_SLOTS = [5, 10, 15];

/** The nearest of 5, 10 and 15 seconds (ties to the smaller). */
export function nearestSlot(value: unknown): number {
  const n = Number(value);
  if (!Number.isFinite(n)) return 10;
  let best = NARRATION_SLOTS[0]!;
  for (const s of NARRATION_SLOTS) if (Math.abs(s - n) < Math.abs(best - n)) best = s;
  return best;
}

export const lineOfWork = (work: PlannedWork): ProductType => {
  const t = (planOf(work)?.productType as string | undefined) ?? work.productType;
  return t === 'comic' || t === 'ecom' ? t : 'palvo';
};

/** The working copy: the stored plan deep-copied and completed, else a new plan of the work's line. */
export function openDraft(work: PlannedWork, defaultAspectRatio = ''): ProjectSpec {
  const line = lineOfWork(work);
  const stored = planOf(work);
  const plan: ProjectSpec = stored
    ? normalizeProjectSpec(JSON.parse(JSON.stringify(toRaw(stored))))
    : defaultProjectSpec({ productType: line, aspectRatio: line === 'comic' ? undefined : defaultAspectRatio || undefined });
  plan.productType = plan.productType ?? line;
  if (line === 'comic') {
    plan.comic = { ...defaultComicSpec(), ...(plan.comic ?? {}) };
    plan.comic.rewriteKeepPercent = normalizeRewriteKeepPercent(plan.comic.rewriteKeepPercent);
  }
  if (line === 'ecom') {
    const ecom = { ...defaultEcomSpec(), ...(plan.ecom ?? {}) };
    ecom.tone = normalizeTone(ecom.tone);
    ecom.platform = normalizePlatform(ecom.platform);
    ecom.adFramework = frameworkOfCreatorType(ecom.creatorType);
    plan.ecom = ecom;
    plan.styleId = toneStyleId(ecom.tone);
    plan.artStyle = TONES[ecom.tone as keyof typeof TONES];
  }
  plan.narrativePlan = plan.narrativePlan ?? { mode: 'auto' };
  plan.localization = plan.localization ?? { castingPolicy: 'story-faithful', targetMarkets: [] };
  if (isNarrationPlan(plan)) plan.shotDurationSec = nearestSlot(plan.shotDurationSec);
  return plan;
}

export interface FingerprintParts {
  plan: ProjectSpec;
  sourceText: string;
  subtitle: { fileName: string; text: string } | null;
  narrationText: string;
  voice: { fileName: string; hash: string } | null;
  products: { id: string; name: string; materials: string; imageKeys: string[] }[];
}

export const fingerprintOf = (p: FingerprintParts): string => JSON.stringify(p);

export const EMPLOYEE_LABELS: Record<string, string> = { palvo: '全套技能包', comic: '页面提示词员工', ecom: '视频提示词技能包' };
export const EMPLOYEE_PLACEHOLDERS: Record<string, string> = { palvo: '请选择全套技能包', comic: '请选择页面提示词员工', ecom: '请选择视频提示词技能包' };

export interface ReadinessInput {
  plan: ProjectSpec;
  employees: readonly RegisteredEmployee[];
  loading: boolean;
  loadError: string;
  importing: boolean;
  stylePresets: readonly { label: string; category?: string }[];
}

/** The footer text (first that applies) and whether the plan may be committed. */
export function readiness(input: ReadinessInput): { ready: boolean; text: string } {
  const line = input.plan.productType ?? 'palvo';
  const label = EMPLOYEE_LABELS[line] ?? EMPLOYEE_LABELS.palvo!;
  const status = resolveEmployeeRef(input.plan.videoPromptEmployeeRef, input.employees);
  if (input.loadError) return { ready: false, text: `${label}读取失败，请刷新重试` };
  if (!input.loading && status.status === 'missing') return { ready: false, text: `员工缺失，请重新选择${label}` };
  if (input.importing) return { ready: false, text: '正在导入产品资料…' };
  const check = checkProjectSpec(input.plan);
  if (!check.ok) return { ready: false, text: '还需填写：' + check.missing.join('、') };
  if (input.loading) return { ready: false, text: '正在确认员工…' };
  const employee = status.employee;
  if (!employee) return { ready: false, text: EMPLOYEE_PLACEHOLDERS[line] ?? EMPLOYEE_PLACEHOLDERS.palvo! };
  if (employee.registration.platform === 'project') {
    const platformId = input.plan.videoPromptEmployeeOptions?.platformId;
    if (!platformId) return { ready: false, text: '请选择提示词执行平台' };
    if (!platformFits(employee, platformId)) return { ready: false, text: '员工尚未就绪' };
  }
  if (line === 'palvo' && !styleFitsEmployee(employee, input.plan.artStyle, input.stylePresets as never)) {
    return { ready: false, text: '当前画风与所选员工专精不符，请改选画风或员工' };
  }
  return { ready: true, text: '规格已就绪' };
}

/**
 * The narration text cut into units (one per non-blank line) and aligned
 * with the cues: one cue each when the counts match; otherwise shares in
 * proportion to each unit's length without blanks, at least one per unit,
 * leftovers to the last unit.
 */
export function alignNarration(text: string, cues: SubtitleCue[]): { text: string; cues: SubtitleCue[] }[] {
  const units = text.split('\n').map((l) => l.trim()).filter(Boolean);
  if (units.length > cues.length) throw new Error(`原文单元多于可分配字幕：第 ${cues.length + 1} 单元起无法对齐`);
  if (units.length === cues.length) return units.map((u, i) => ({ text: u, cues: [cues[i]!] }));
  const weights = units.map((u) => Math.max(1, u.replace(/\s/g, '').length));
  const total = weights.reduce((a, b) => a + b, 0);
  const out: { text: string; cues: SubtitleCue[] }[] = [];
  let at = 0;
  units.forEach((u, i) => {
    const remainingUnits = units.length - i - 1;
    const share = Math.max(1, Math.round((weights[i]! / total) * cues.length));
    const take = i === units.length - 1 ? cues.length - at : Math.min(share, cues.length - at - remainingUnits);
    out.push({ text: u, cues: cues.slice(at, at + take) });
    at += take;
  });
  return out;
}

export const SUBTITLE_EXTENSIONS = ['srt', 'vtt'];
export const VOICE_EXTENSIONS: string[] = [...NARRATION_AUDIO_EXTENSIONS];
export const TEXT_EXTENSIONS = ['md', 'txt', 'markdown'];

/** Sorts files dropped in narration mode; an error text when the drop is refused as a whole. */
export function sortNarrationDrop(names: string[], fromDesktop = false): { subtitle?: string; audio?: string; ignored: string[]; error?: string } {
  const subtitles = names.filter((n) => SUBTITLE_EXTENSIONS.includes(fileExtension(n)));
  const audio = names.filter((n) => VOICE_EXTENSIONS.includes(fileExtension(n)));
  const ignored = names.filter((n) => !subtitles.includes(n) && !audio.includes(n));
  if (subtitles.length > 1 || audio.length > 1) return { ignored, error: '解说模式字幕与配音音频各只接受一个文件' };
  if (ignored.length && fromDesktop) return { ignored, error: '解说模式只接受一个字幕（.srt / .vtt）与一个配音音频（可选，多文件会引入时间原点歧义）' };
  return { subtitle: subtitles[0], audio: audio[0], ignored };
}

