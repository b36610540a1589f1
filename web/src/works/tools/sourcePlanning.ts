// Reading the work's source in chunks and writing the episode plan. The read
// state lives with the tool set (one per chat session).
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { readChunks, startPlanningPass, unreadChunkIds, type PlanningPass, type SourceDocument } from '../source/document';
import { applyStoryPlan, planTargetOf } from '../source/plan';
import { isComicRecord, productTypeOf } from '@/records/projectRecord';
import { afterWrite, isNarrationRecord, noProjectResult, persistOrRestore, restoreSnapshot, snapshotOf, type ProjectToolContext } from './context';
import { planOf } from '@/records/workPlan';
import { isObject } from '@/shell/values';

export interface SourceToolContext extends ProjectToolContext {
  getSourceDocument?(): SourceDocument | null | undefined;
  onAfterStoryPlan?(record: unknown, planSummary: unknown): void;
}

const editorialRoute = () =>
  recoverableResult(
    '当前项目还没有原文文档。请先按编辑部技能把原文写入 outputs/02_编辑部/00_原文/，再调用 get_source_manifest。',
    'editorial_required',
    'no_source_document',
    'read_editorial_skill_and_write_source',
  );

export function createSourcePlanningTools(ctx: SourceToolContext): AgentTool[] {
  let pass: PlanningPass | null = null;

  const manifest: AgentTool = {
    name: 'get_source_manifest',
    label: '读取原文清单',
    description: '读取原文清单与阅读进度；原文变化或 forceRestart 时开始新一轮规划阅读。',
    parameters: Type.Object({ planningRoundId: Type.Optional(Type.String()), forceRestart: Type.Optional(Type.Boolean()) }),
    async execute(_id, params) {
      if (!ctx.getProject()) return noProjectResult('读取原文清单');
      const doc = ctx.getSourceDocument?.();
      if (!doc) return editorialRoute();
      const m = doc.manifest;
      if (!pass || pass.sourceId !== m.sourceId || pass.contentHash !== m.contentHash || params.forceRestart === true) {
        const round = typeof params.planningRoundId === 'string' && params.planningRoundId.trim() ? params.planningRoundId : `planning-${m.contentHash.slice(0, 16)}`;
        pass = startPlanningPass(m, round);
      }
      return toolText(JSON.stringify({ manifest: m, readChunkIds: pass.readChunkIds }, null, 2), { planningRoundId: pass.planningRoundId });
    },
  };

  const read: AgentTool = {
    name: 'read_source_chunks',
    label: '读取原文块',
    description: '按预算读取原文块（优先未读块）。',
    parameters: Type.Object({ chunkIds: Type.Array(Type.String()), maxChars: Type.Optional(Type.Number({ minimum: 1, maximum: 12000 })) }),
    async execute(_id, params) {
      if (!ctx.getProject()) return noProjectResult('读取原文块');
      const doc = ctx.getSourceDocument?.();
      if (!doc) return editorialRoute();
      if (!pass) return recoverableResult('还没有开始规划阅读：请先调用 get_source_manifest。', 'validation_blocked', 'source_manifest_not_started', '先调用 get_source_manifest');
      const ids = [...new Set((Array.isArray(params.chunkIds) ? params.chunkIds : []).map((x) => String(x ?? '').trim()).filter(Boolean))];
      if (!ids.length) throw new Error('chunkIds 不能为空');
      const byId = new Map(doc.chunks.map((c) => [c.id, c]));
      const missing = ids.find((id) => !byId.has(id));
      if (missing) return recoverableResult(`原文块不存在：${missing}`, 'resource_missing', 'source_chunk_not_found', '从清单中选择块 id');
      const budget = Math.min(12_000, Math.max(1, Math.floor(Number(params.maxChars ?? 12_000)) || 12_000));
      const already = new Set(pass.readChunkIds);
      const unread = ids.filter((id) => !already.has(id));
      const pool = (unread.length ? unread : ids).sort((a, b) => byId.get(a)!.meta.index - byId.get(b)!.meta.index);
      const take: string[] = [];
      let used = 0;
      for (const id of pool) {
        const n = byId.get(id)!.meta.charCount;
        if (n > budget && !take.length) throw new Error(`单个原文块 ${id} 已有 ${n} 字符，超过本次预算 ${budget}；请提高 maxChars 后重试`);
        if (used + n > budget) break;
        take.push(id);
        used += n;
      }
      const chunks = readChunks(doc, pass, take, { maxChars: budget });
      const remaining = unreadChunkIds(doc.manifest, pass);
      return toolText(
        JSON.stringify({ chunks, readChunkIds: pass.readChunkIds, remainingChunkIds: remaining, autoBatched: take.length < pool.length, complete: remaining.length === 0 }),
        { read: take, remaining: remaining.length },
      );
    },
  };

  const writePlan: AgentTool = {
    name: 'write_story_plan',
    label: '写入分集规划',
    description: '提交覆盖全部原文的分集 / 分话规划，并按规划重建分集。',
    executionMode: 'sequential',
    parameters: Type.Object({
      unit: Type.String({ description: 'episode 或 issue' }),
      mode: Type.String({ description: 'auto 或 fixed' }),
      targetCount: Type.Optional(Type.Number()),
      units: Type.Array(Type.Object({}, { additionalProperties: true })),
    }),
    async execute(_id, params) {
      const record = ctx.getProject();
      if (!record) return noProjectResult('写入分集规划');
      if (isNarrationRecord(record)) {
        return recoverableResult('当前项目是解说模式：镜头与时间窗由字幕时间轴锁定，write_story_plan 不适用，项目数据未修改。请改用 write_narration_shots 写入各镜提示词。', 'validation_blocked', 'narration_requires_dedicated_tool', '改用 write_narration_shots');
      }
      const comic = isComicRecord(record);
      if (!comic && productTypeOf(record) === 'ecom') throw new Error('电商产线不使用分集/分话故事规划');
      if (comic && params.unit !== 'issue') throw new Error("漫画产线的 write_story_plan.unit 必须是 'issue'");
      if (!comic && params.unit !== 'episode') throw new Error("漫剧产线的 write_story_plan.unit 必须是 'episode'");
      const units = Array.isArray(params.units) ? (params.units as Record<string, unknown>[]) : [];
      if (comic) {
        const noBeats = units.filter((u) => !Array.isArray(u.beats) || !u.beats.length).map((u) => String(u.index));
        if (noBeats.length) throw new Error(`漫画分镜必须给每话填写 beats（一段一页）：第 ${noBeats.join('、')} 话缺少 beats`);
        const noPages = units.filter((u) => !(Number(u.suggestedPages) >= 1)).map((u) => String(u.index));
        if (noPages.length) throw new Error(`漫画每话必须填写 suggestedPages：第 ${noPages.join('、')} 话缺少 suggestedPages`);
      }
      if (!isObject(planOf(record)?.narrativePlan)) {
        throw new Error('立项规格缺少 narrativePlan，禁止从分集提交反推数量模式');
      }
      const doc = ctx.getSourceDocument?.();
      if (!doc) return editorialRoute();
      if (!pass) return recoverableResult('还没有开始阅读原文：请先调用 get_source_manifest 并读完全部原文块。', 'validation_blocked', 'source_read_not_started', '先读取原文');
      const snap = snapshotOf(record);
      try {
        applyStoryPlan(record, { unit: params.unit, mode: params.mode, targetCount: params.targetCount, units }, doc, pass, planTargetOf(record));
      } catch (e) {
        restoreSnapshot(record, snap);
        throw e;
      }
      await persistOrRestore(ctx, record, snap);
      ctx.onAfterStoryPlan?.(record, record.storyPlan);
      afterWrite(ctx, record, (record.episodes ?? []).map((e) => e.id), false);
      const n = units.length;
      return toolText(`已写入${comic ? '漫画分页' : '分集'}规划：${n} ${comic ? '话' : '集'}，原文 ${doc.manifest.totalChars} 字符已完整覆盖。`, { units: n });
    },
  };

  return [manifest, read, writePlan];
}
