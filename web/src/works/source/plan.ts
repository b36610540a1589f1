// Story plans: a submitted plan of episodes or comic issues is checked
// against the source document (complete, ordered, gap-free coverage after a
// planning pass that read every chunk), stored on the work and applied to its
// episodes.
import { planOf } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import type { Episode, ProjectRecord } from '@/records/projectRecord';
import { type PlanningPass, type SourceDocument, checkPass, unreadChunkIds } from './document';
import { effectiveChars } from './text';

export interface SourceRange {
  chunkId: string;
  startOffset: number;
  endOffset: number;
}

export interface PlanBeat {
  index: number;
  text: string;
  sourceRanges: SourceRange[];
}

export interface PlanUnit {
  index: number;
  title: string;
  summary: string;
  openingHook: string;
  endingHook: string;
  eventCount: number;
  sourceRanges: SourceRange[];
  requiredLines?: string[];
  suggestedPages?: number;
  beats?: PlanBeat[];
  effectiveChars?: number;
}

export interface StoryPlan {
  unit: 'episode' | 'issue';
  mode: 'auto' | 'fixed';
  targetCount?: number;
  units: PlanUnit[];
  sourceId?: string;
  sourceHash?: string;
}

export interface PlanTarget {
  mode?: string;
  targetCount?: unknown;
}

const isPositiveInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v > 0;
const blank = (v: unknown): boolean => typeof v !== 'string' || v.trim() === '';
const asList = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Checks a plan against the document and pass; throws the first problem. Answers the plan with effective counts set. */
export function validateStoryPlan(raw: unknown, doc: SourceDocument, pass: PlanningPass, target: PlanTarget): StoryPlan {
  const plan = structuredClone(isObject(raw) ? raw : {}) as unknown as StoryPlan;
  if (plan.unit !== 'episode' && plan.unit !== 'issue') throw new Error('规划单位必须是 episode 或 issue');
  const targetMode = target.mode === 'fixed' ? 'fixed' : 'auto';
  if (plan.mode !== targetMode) throw new Error(`规划模式与立项不一致：立项为 ${targetMode}，提交为 ${String(plan.mode)}`);
  const units = asList(plan.units) as PlanUnit[];
  if (targetMode === 'fixed') {
    if (!isPositiveInt(target.targetCount)) throw new Error('fixed 模式必须设置正整数 targetCount');
    if (!isPositiveInt(plan.targetCount)) throw new Error('fixed 模式提交必须显式设置正整数 targetCount');
    if (units.length !== target.targetCount) throw new Error(`固定总数不一致：立项要求 ${target.targetCount} 集/话，当前提交 ${units.length} 集/话`);
    if (plan.targetCount !== target.targetCount) throw new Error(`提交 targetCount ${plan.targetCount} 与立项 targetCount ${target.targetCount} 不一致`);
  }
  checkPass(doc.manifest, pass);
  const unread = unreadChunkIds(doc.manifest, pass);
  if (unread.length) throw new Error(`当前规划轮未读取全部原文块：未读取 ${unread.join(', ')}`);
  if (units.length === 0) throw new Error('规划 units 不能为空');
  const seen = new Set<unknown>();
  units.forEach((u, p) => {
    const index = isObject(u) ? u.index : undefined;
    if (seen.has(index)) throw new Error('规划 index 重复');
    seen.add(index);
  });
  units.forEach((u, p) => {
    if (!isObject(u) || u.index !== p + 1) throw new Error(`规划 index 必须从 1 连续递增，位置 ${p + 1} 收到 ${String(isObject(u) ? u.index : u)}`);
  });
  const metas = new Map(doc.manifest.chunks.map((c) => [c.id, c]));
  const contents = new Map(doc.chunks.map((c) => [c.id, c.content]));
  let pos = 0;
  units.forEach((u, t) => {
    for (const f of ['title', 'summary', 'openingHook', 'endingHook'] as const) if (blank(u[f])) throw new Error(`units[${t}].${f} 不能为空`);
    if (!isPositiveInt(u.eventCount)) throw new Error(`units[${t}].eventCount 必须是正整数`);
    const ranges = asList(u.sourceRanges) as SourceRange[];
    if (ranges.length === 0) throw new Error(`units[${t}].sourceRanges 不能为空`);
    if (plan.unit === 'episode') {
      if (u.beats !== undefined) throw new Error(`units[${t}].beats 仅用于漫画分话（unit=issue）`);
    } else {
      const beats = asList(u.beats) as PlanBeat[];
      if (beats.length === 0) throw new Error(`units[${t}].beats 必须填写且不能为空`);
      beats.forEach((b, e) => {
        const path = `units[${t}].beats[${e}]`;
        if (!isObject(b) || b.index !== e + 1) throw new Error(`${path}.index 必须从 1 连续递增，位置 ${e + 1} 收到 ${String(isObject(b) ? b.index : b)}`);
        if (blank(b.text)) throw new Error(`${path}.text 不能为空`);
        if (asList(b.sourceRanges).length === 0) throw new Error(`${path}.sourceRanges 不能为空`);
      });
      if (Number.isInteger(u.suggestedPages)) {
        if (u.suggestedPages !== beats.length) throw new Error(`units[${t}].suggestedPages 必须等于 beats 条数（一段一页），当前 ${u.suggestedPages} ≠ ${beats.length}`);
      }
      u.suggestedPages = beats.length;
      if (!beatsTile(ranges, beats)) throw new Error(`units[${t}].beats 的 sourceRanges 必须按顺序完整覆盖本话 sourceRanges，不得缺口、重叠或倒序`);
    }
    let eff = 0;
    ranges.forEach((r, i) => {
      const path = `units[${t}].sourceRanges[${i}]`;
      const meta = isObject(r) ? metas.get(String(r.chunkId)) : undefined;
      if (!meta) throw new Error(`${path}.chunkId 不存在：${String(isObject(r) ? r.chunkId : r)}`);
      const content = contents.get(meta.id);
      if (!content) throw new Error(`${path}.chunkId 缺少原文内容：${meta.id}`);
      const { startOffset: s, endOffset: e } = r;
      if (!Number.isInteger(s) || !Number.isInteger(e) || s < 0 || s >= e || e > meta.charCount) {
        throw new Error(`${path} 范围越界：${String(s)}-${String(e)}，块长度 ${meta.charCount}`);
      }
      const abs = meta.startOffset + s;
      if (abs > pos) throw new Error(`${path} 存在原文覆盖缺口：期望从 ${pos} 开始，实际从 ${abs} 开始`);
      if (abs < pos) throw new Error(`${path} 与前一范围重叠或倒序：期望从 ${pos} 开始，实际从 ${abs} 开始`);
      pos = meta.startOffset + e;
      eff += effectiveChars(Array.from(content).slice(s, e).join(''));
    });
    u.effectiveChars = eff;
  });
  if (pos !== doc.manifest.totalChars) throw new Error(`原文覆盖不足：已覆盖到 ${pos}，原文共 ${doc.manifest.totalChars} 字符`);
  plan.units = units;
  return plan;
}

/** True when the beats' ranges, in order, exactly tile the unit's ranges. */
function beatsTile(ranges: SourceRange[], beats: PlanBeat[]): boolean {
  let ri = 0;
  let at = ranges[0] && isObject(ranges[0]) ? ranges[0].startOffset : NaN;
  for (const b of beats) {
    for (const r of asList(b.sourceRanges) as SourceRange[]) {
      const unit = ranges[ri];
      if (!isObject(r) || !unit || r.chunkId !== unit.chunkId || r.startOffset !== at || !(r.endOffset > r.startOffset) || r.endOffset > unit.endOffset) return false;
      at = r.endOffset;
      if (at === unit.endOffset) {
        ri++;
        at = ranges[ri]?.startOffset ?? NaN;
      }
    }
  }
  return ri === ranges.length;
}

/** Validates the plan, stores it on the work and makes the episodes one per unit. */
export function applyStoryPlan(work: ProjectRecord, raw: unknown, doc: SourceDocument, pass: PlanningPass, target: PlanTarget): StoryPlan {
  const plan = validateStoryPlan(raw, doc, pass, target);
  const stored: StoryPlan = { ...structuredClone(plan), sourceId: doc.manifest.sourceId, sourceHash: doc.manifest.contentHash };
  work.storyPlan = stored;
  const old = work.episodes ?? [];
  work.episodes = plan.units.map((u): Episode => {
    const same = old.find((e) => e.index === u.index);
    if (same) return { ...same, title: u.title };
    return { id: `story-${plan.unit}-${u.index}`, index: u.index, title: u.title, status: 'empty', updatedAt: 0 };
  });
  if (!work.episodes.some((e) => e.id === work.currentEpisodeId)) work.currentEpisodeId = work.episodes[0]?.id;
  return stored;
}

export const PLAN_MARKDOWN_MARK = '<!-- AUTO-DERIVED-FROM-PROJECT 本文件由 project.storyPlan 自动生成，请勿手改 -->';

export function storyPlanMarkdown(plan: StoryPlan, totalChars: number): string {
  const word = plan.unit === 'issue' ? '话' : '集';
  const blocks: string[] = [
    PLAN_MARKDOWN_MARK,
    `# ${plan.unit === 'issue' ? '分话规划' : '分集规划'}`,
    [`- 原文 ID：${plan.sourceId ?? ''}`, `- 原文哈希：${plan.sourceHash ?? ''}`, `- 原文字符数：${totalChars}`, `- 总${word}数：${plan.units.length}`].join('\n'),
  ];
  const range = (r: SourceRange): string => `${r.chunkId}:${r.startOffset}-${r.endOffset}`;
  for (const u of plan.units) {
    blocks.push(`## 第${u.index}${word} · ${u.title}`);
    blocks.push(u.summary);
    let facts = [`- 有效原文字符：${u.effectiveChars ?? 0}`, `- 可拍事件数：${u.eventCount}`, `- 开场钩子：${u.openingHook}`, `- 结尾钩子：${u.endingHook}`].join('\n');
    if (u.suggestedPages !== undefined) facts += `\n- 建议页数：${u.suggestedPages}`;
    blocks.push(facts);
    blocks.push('### 原文范围');
    blocks.push(u.sourceRanges.map((r) => `- ${r.chunkId}: ${r.startOffset}-${r.endOffset}`).join('\n'));
    if (u.requiredLines?.length) {
      blocks.push('### 必留原文');
      blocks.push(u.requiredLines.map((l) => `- ${l}`).join('\n'));
    }
    if (u.beats?.length) {
      blocks.push('### 分镜段落（一段一页）');
      blocks.push(u.beats.map((b) => `- 第${b.index}段 ${b.sourceRanges.map(range).join('；')}\n  ${b.text}`).join('\n'));
    }
  }
  return blocks.join('\n\n') + '\n';
}

/** The plan's mode and target count as the work's plan record keeps them. */
export function planTargetOf(work: Parameters<typeof planOf>[0]): PlanTarget {
  const narrative = planOf(work)?.narrativePlan;
  const np = isObject(narrative) ? narrative : {};
  return { mode: np.mode === 'fixed' ? 'fixed' : 'auto', targetCount: np.targetCount };
}
