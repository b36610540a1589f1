// The digest of an open work that a "workspace" session gives the agent: its
// size, its plan as binding rules, the other conversations about it and the
// output files already written, each with its brief.
import type { SessionIndexEntry } from '@/agent/sessions';
import { planOf, type PlanHolder } from '@/records/workPlan';
import { collectOutputBriefs, type OutputBrief } from '@/works/outputsSync';
import { workRoot } from '@/shell/workPaths';

/** How the agent may read the listed outputs: while an import run splits episodes, only through the source tools. */
export const OUTPUTS_HINT_SOURCE = '当前处于结构化分集阶段：原文必须使用 get_source_manifest/read_source_chunks；不要用 read_file 读取原文。';
export const OUTPUTS_HINT_READ = '如需详细内容，用 read_file 读对应文件全文，勿凭文件名臆测；纯聊天态无文件工具，请先用「@」启动技能再读。';

interface DigestWork extends PlanHolder {
  id: string;
  name: string;
  shots?: unknown[];
  assets?: unknown[];
  productType?: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function employeeRef(plan: Record<string, unknown>): string {
  const ref = obj(plan.videoPromptEmployeeRef);
  const name = text(ref.displayName);
  if (name) return name;
  const pkg = text(ref.skillPackageId);
  const id = text(ref.employeeId);
  return id ? (pkg ? pkg + '/' + id : id) : '';
}

function planLine(work: DigestWork, plan: Record<string, unknown>): string {
  const line = work.productType || text(plan.productType) || 'palvo';
  const ratio = text(plan.aspectRatio) || '未定';
  const mood = text(plan.artStyle) || '未定';
  if (line === 'ecom') {
    const ecom = obj(plan.ecom);
    const products = Array.isArray(ecom.products) ? ecom.products.map((p) => text(obj(p).name)).filter(Boolean) : [];
    const fields: Array<[string, string]> = [
      ['画幅', ratio],
      ['成片时长', (text(ecom.videoLenSec) || '30') + ' 秒'],
      ['平台', text(ecom.platform)],
      ['呈现形式', text(ecom.creatorType)],
      ['调性', text(ecom.tone)],
      ['商品', text(ecom.productName) || products.join('、')],
      ['提示词员工', employeeRef(plan)],
      ['视觉氛围', mood],
    ];
    return (
      '【立项书 · 电商带货（须严格遵循）】' +
      fields.filter(([, v]) => v).map(([k, v]) => k + ' ' + v).join(' · ') +
      '。镜数由脚本语义与镜类覆盖决定，不按固定镜长折算。\n后续所有产出不得擅自更改这些规格。'
    );
  }
  const seconds = text(plan.shotDurationSec) || '未定';
  const employee = employeeRef(plan);
  const genre = text(plan.genre);
  return (
    '【立项书 · 须严格遵循（除非用户明确要求修改立项书）】画幅 ' + ratio + ' · 单镜 ' + seconds + 's · 视觉氛围 ' + mood +
    (line === 'palvo' && employee ? ' · 全套技能包 ' + employee : '') +
    (genre ? ' · 题材 ' + genre : '') +
    '；原文类型 ' + (text(plan.sourceKind) || 'novel') + '。后续所有产出不得擅自更改这些规格。'
  );
}

/**
 * The digest lines of `work`; `others` are the index entries of every session,
 * `selfId` the one being opened, `outputs` the work's written outputs with
 * their briefs and `record` the pipeline record that runs on it.
 */
export function projectDigest(
  work: DigestWork,
  others: readonly SessionIndexEntry[],
  selfId: string,
  outputs: readonly OutputBrief[] = [],
  record: { mode?: string; stage?: string } | null = null,
): string {
  const lines = ['作品「' + work.name + '」：分镜 ' + (work.shots?.length ?? 0) + ' 个、资产 ' + (work.assets?.length ?? 0) + ' 个。'];
  const plan = planOf(work);
  if (plan) lines.push(planLine(work, plan));
  const related = others.filter((e) => e.projectId === work.id && e.id !== selfId && e.hasMessages).sort((a, b) => b.updatedAt - a.updatedAt);
  if (related.length) {
    lines.push('已有 ' + related.length + ' 个相关对话：');
    for (const e of related.slice(0, 8)) lines.push('· ' + e.title + (e.goal ? '（目标：' + e.goal + '）' : ''));
  }
  if (outputs.length) {
    const splitting = record?.mode === 'import' && record.stage === 'episode_plan';
    lines.push('本作品已落盘的产物文件（' + (splitting ? OUTPUTS_HINT_SOURCE : OUTPUTS_HINT_READ) + '）：');
    for (const f of outputs) lines.push('· ' + f.rel + (f.brief ? ' —— ' + f.brief : ''));
  }
  return lines.join('\n');
}

/** The work's written outputs with their briefs; none when its folder cannot be listed. */
export async function workOutputBriefs(work: { name: string }): Promise<OutputBrief[]> {
  try {
    const root = await workRoot(work.name, false);
    return root ? await collectOutputBriefs(root) : [];
  } catch {
    return [];
  }
}
