// get_project_status and import_shots: the snapshot of the open work and the
// text import behind the field gate.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { limitToolOutput, recoverableResult, toolText } from '@/pipeline/failures';
import { fieldCheckReport, importParsedIntoWork } from '../outputs/storyboardImport';
import { parseWithRecovery } from '../parse/recovery';
import { isComicRecord, productTypeOf, shotNumberOf, voiceProfileLine, type ProjectRecord, type Shot } from '@/records/projectRecord';
import { isNarrationRecord, persistOrRestore, snapshotOf, type ProjectToolContext } from './context';
import { planOf } from '@/records/workPlan';

const FW = '　';

function planSummary(record: ProjectRecord): string {
  const plan = planOf(record);
  if (!plan || Object.keys(plan).length === 0) return '(未立项，无锁定规格)';
  const has = (v: unknown) => v !== undefined && v !== null && String(v).trim() !== '';
  const parts: string[] = [];
  if (has(plan.aspectRatio)) parts.push(`画幅${String(plan.aspectRatio)}`);
  if (productTypeOf(record) === 'ecom') {
    parts.push(`成片${has(plan.videoLenSec) ? String(plan.videoLenSec) : '30'}s`);
    if (has(plan.platform)) parts.push(`投放平台:${String(plan.platformLabel ?? plan.platform)}`);
    if (has(plan.productName)) parts.push(`产品:${String(plan.productName)}`);
    if (has(plan.artStyle)) parts.push(`视觉氛围:${String(plan.artStyle)}`);
  } else {
    if (has(plan.shotDurationSec)) parts.push(`单镜${String(plan.shotDurationSec)}s`);
    if (has(plan.artStyle)) parts.push(`画风:${String(plan.artStyle)}`);
  }
  return parts.length ? parts.join(FW) : '(未立项，无锁定规格)';
}

const first40 = (v: unknown): string => Array.from(String(v ?? '')).slice(0, 40).join('');

function shotLine(record: ProjectRecord, s: Shot): string {
  const duration = String(s.duration ?? '').trim() || '?';
  if (isNarrationRecord(record)) {
    const narration = s.narration as { voiceText?: unknown } | undefined;
    return `#${shotNumberOf(s)} id=${s.id} [${duration}] ${first40(narration?.voiceText || s.content)}`;
  }
  return `#${shotNumberOf(s)} [${duration}] ${s.location ?? ''} ${first40(s.content || s.scriptContent)}`;
}

/** The status text and details of a work. */
export function projectStatus(record: ProjectRecord, verbose: boolean): { text: string; details: Record<string, unknown> } {
  const episodes = [...(record.episodes ?? [])].sort((a, b) => a.index - b.index);
  const voices = record.voiceProfiles ?? [];
  const known = new Set(episodes.map((e) => e.id));
  const firstId = episodes[0]?.id;
  const epOf = (s: Shot) => (episodes.length ? s.episodeId || firstId : undefined);
  const current = episodes.find((e) => e.id === record.currentEpisodeId) ?? null;
  const lines = [
    `项目：${record.name}（${isComicRecord(record) ? 'comic' : productTypeOf(record)}）`,
    `规格：${planSummary(record)}`,
    `合计：分镜${record.shots.length}${FW}资产${record.assets.length}${FW}声音档案${voices.length}`,
  ];
  const counts = episodes.map((e) => ({ e, shots: record.shots.filter((s) => epOf(s) === e.id).length }));
  if (episodes.length) {
    lines.push(`【分集】共${episodes.length}集`);
    for (const { e, shots } of counts) lines.push(`${e.id === current?.id ? '★当前' : FW.repeat(3)} 第${e.index}集《${e.title}》 分镜${shots}镜 状态:${e.status}`);
  } else lines.push('【分集】(未分集)');
  const orphan = record.shots.filter((s) => !episodes.length || !known.has(epOf(s) ?? '')).length;
  if (orphan) lines.push(`（另有 ${orphan} 镜未归属任何分集）`);
  const pool = current ? record.shots.filter((s) => epOf(s) === current.id) : record.shots;
  const list = (shots: Shot[]) => (shots.length ? shots.map((s) => shotLine(record, s)) : ['(无)']);
  if (!verbose) {
    lines.push('【当前集分镜(前20)】', ...list(pool.slice(0, 20)), '（传 verbose=true 查看完整资产/声音档案/分镜清单）');
  } else {
    lines.push('【资产】', ...(record.assets.length ? record.assets.map((a) => `- ${a.type}｜${a.name}｜id=${a.id}：${a.role}`) : ['(无)']));
    lines.push('【声音档案】', ...(voices.length ? voices.map((v) => `- ${v.characterName}：${voiceProfileLine(v)}`) : ['(无)']));
    lines.push(current ? '【当前集分镜(前60)】' : '【全部分镜(前60)】', ...list(pool.slice(0, 60)));
  }
  return {
    text: limitToolOutput(lines.join('\n')),
    details: {
      hasProject: true,
      shots: record.shots.length,
      assets: record.assets.length,
      voiceProfiles: voices.length,
      episodeCount: episodes.length,
      currentEpisodeId: current?.id ?? null,
      currentEpisodeIndex: current?.index ?? null,
      currentEpisodeTitle: current?.title ?? null,
      currentEpisodeShots: current ? pool.length : 0,
      episodes: counts.map(({ e, shots }) => ({ id: e.id, index: e.index, title: e.title, status: e.status, shots })),
    },
  };
}

export function createStatusImportTools(ctx: ProjectToolContext & { log?(text: string): void }): AgentTool[] {
  const status: AgentTool = {
    name: 'get_project_status',
    label: '项目状态',
    description: '查看当前项目的分集、分镜、资产与声音档案概况；只读。',
    parameters: Type.Object({ verbose: Type.Optional(Type.Boolean()) }),
    async execute(_id, params) {
      const record = ctx.getProject();
      if (!record) {
        return toolText('当前还没有打开的项目。这不是故障：可以先在对话中分析需求和读取技能，准备保存时再新建作品。', { hasProject: false });
      }
      const { text, details } = projectStatus(record, params.verbose === true);
      return toolText(text, details);
    },
  };

  const importShots: AgentTool = {
    name: 'import_shots',
    label: '导入分镜',
    description: '把分镜 / 资产 / 声音档案文本解析导入当前项目；缺字段时被拦截，确认可接受后带 force:true。',
    parameters: Type.Object({
      text: Type.String(),
      title: Type.Optional(Type.String()),
      merge: Type.Optional(Type.Boolean({ description: '默认 true' })),
      force: Type.Optional(Type.Boolean()),
    }),
    async execute(_id, params) {
      const text = typeof params.text === 'string' ? params.text : '';
      if (!text.trim()) throw new Error('缺少 text 参数');
      if (!ctx.getProject()) {
        return recoverableResult(
          '当前还没有打开的项目，暂不能导入分镜。请先打开或新建作品，再导入。',
          'workspace_required',
          'project_not_selected',
          '先打开或新建作品',
        );
      }
      const record = await ctx.ensureProject(typeof params.title === 'string' ? params.title : undefined);
      if (isComicRecord(record)) {
        throw new Error('漫画产线不使用文本导入分页：分页只能用 write_shots / update_shot 结构化写入，纯文本承载不了分页结构（pageStructure / 气泡 / 阅读顺序 / 资产引用）。');
      }
      const parsed = await parseWithRecovery(text, { onProgress: (t) => ctx.log?.(t) });
      if (!parsed.ok) {
        throw new Error('解析失败：未能识别出分镜、资产或声音档案表。请按《输出格式契约》组织文本（【镜N·X秒】/【角色】名 / 【声音档案表】等）。');
      }
      const report = fieldCheckReport(parsed.result);
      const gaps = report.startsWith('字段校验：') ? Number(/，(\d+) 条缺字段/.exec(report)?.[1] ?? 0) : 0;
      if (gaps && params.force !== true) {
        return recoverableResult(
          `已拦截导入（字段硬闸门）。${report}\n请补全上述缺失字段后重新 import_shots；若确属可接受，再带 force:true 重试。`,
          'validation_blocked',
          'import_contract_invalid',
          '补全缺失字段后重试，或带 force:true',
          { blocked: true, issues: gaps },
        );
      }
      const snap = snapshotOf(record);
      const episodeId = ctx.getEpisodeId?.() || record.currentEpisodeId || undefined;
      // The save's answer is checked like every other writing tool: a refused save puts the work back and fails.
      const counts = await importParsedIntoWork(record, parsed.result, {
        episodeId,
        merge: params.merge !== false,
        persist: () => persistOrRestore(ctx, record, snap),
      });
      ctx.onAfterWrite?.(record, { episodeIds: episodeId ? [episodeId] : [], assets: parsed.result.assets.length > 0 });
      const r = parsed.result;
      const recovered = parsed.recovered ? '（原文不规范，已用模型按契约重格式化兜底）' : '';
      const forced = gaps ? `（force 强制导入，仍有 ${gaps} 条缺字段）` : '';
      return toolText(
        `已导入生产区：分镜 ${r.shots.length} 个、资产 ${r.assets.length} 个、声音档案 ${r.voiceProfiles.length} 条${recovered}${forced}（新增 ${counts.shotsAdded} 镜 / ${counts.assetsAdded} 资产 / ${counts.voiceProfilesAdded} 条声音档案）。项目「${record.name}」。\n${report}`,
        { ...counts, forced: gaps > 0 },
      );
    },
  };

  return [status, importShots];
}
