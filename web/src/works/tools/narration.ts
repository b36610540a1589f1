// write_narration_shots: the image and video prompts of a narration work's
// shots. Shot ids, time windows, cues, narration texts and order never change.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { type Shot } from '@/records/projectRecord';
import { NO_PROJECT_TEXT, bundleContractOf, deliveryOf, isNarrationRecord, isPlainObject, persistOrRestore, snapshotOf, type ProjectToolContext } from './context';
import { parseBundle } from './bulkWrites';

const MAX_BATCH = 20;

function writableFields(delivery: string): ('gridPrompt' | 'content')[] {
  if (delivery === 'video-only') return ['content'];
  if (delivery === 'image-only') return ['gridPrompt'];
  return ['gridPrompt', 'content'];
}

const blank = (v: unknown) => typeof v !== 'string' || v.trim() === '';
const soft = (text: string, reason: string, next: string, status: 'validation_blocked' | 'resource_missing' | 'content_mismatch' = 'validation_blocked', extra: Record<string, unknown> = {}) =>
  recoverableResult(text, status, reason, next, extra);

export function createNarrationTools(ctx: ProjectToolContext): AgentTool[] {
  const tool: AgentTool = {
    name: 'write_narration_shots',
    label: '整份写入解说提示词',
    description: '为解说项目的各镜写入图片 / 视频提示词：raw 传整份模板文本（按待写镜顺序填入），或 shots 传 [{shotId, gridPrompt?, content?}]。',
    executionMode: 'sequential',
    parameters: Type.Object({
      raw: Type.Optional(Type.String()),
      shots: Type.Optional(Type.Array(Type.Object({ shotId: Type.String(), gridPrompt: Type.Optional(Type.String()), content: Type.Optional(Type.String()) }))),
    }),
    async execute(_id, params) {
      const record = ctx.getProject();
      if (!record) throw new Error(NO_PROJECT_TEXT);
      if (!isNarrationRecord(record)) return soft('当前项目不是解说模式，write_narration_shots 不适用，项目数据未修改。请改用 write_shots。', 'narration_project_required', '改用 write_shots');
      const delivery = await deliveryOf(ctx);
      if (!delivery) return soft('未能确定提示词员工的交付类型（delivery），项目数据未修改。请先确认当前员工后重试。', 'narration_delivery_unknown', '确认员工后重试', 'resource_missing');
      const shots = [...record.shots].sort((a, b) => a.index - b.index);
      if (!shots.length) return soft('项目里还没有解说分镜，项目数据未修改。请先导入字幕生成分镜。', 'narration_shots_missing', '先生成解说分镜', 'resource_missing');
      if (shots.some((s) => !isPlainObject(s.narration))) return soft('部分分镜缺少解说信息（narration），项目数据未修改。请重新生成解说分镜。', 'narration_shot_meta_missing', '重新生成解说分镜', 'resource_missing');
      const fields = writableFields(delivery);
      const hasRaw = typeof params.raw === 'string' && params.raw.trim() !== '';
      if (hasRaw && params.shots !== undefined) return soft('raw 与 shots 只能二选一，项目数据未修改。', 'narration_write_mode_conflict', '只传 raw 或只传 shots', 'content_mismatch');
      const ids = shots.map((s) => s.id);
      const writes: { shot: Shot; values: Partial<Record<'gridPrompt' | 'content', string>> }[] = [];
      let batch: Record<string, unknown> = {};

      if (hasRaw) {
        const { contract } = await bundleContractOf(ctx);
        if (!contract) return soft('缺少员工的整份模板合同，无法解析 raw，项目数据未修改。', 'narration_bundle_contract_missing', '改用 shots 结构化写入', 'resource_missing');
        const { records, errors } = parseBundle(String(params.raw), contract);
        if (errors.length) {
          return soft(`整份解说提示词解析失败，未写入任何数据：${errors.slice(0, MAX_BATCH).map((e) => e.message).join('；')}。`, 'narration_bundle_parse_failed', '按模板合同修正后重试', 'content_mismatch');
        }
        if (records.length > MAX_BATCH) return soft(`本批 ${records.length} 镜超过上限 ${MAX_BATCH} 镜，项目数据未修改。请分批提交。`, 'narration_batch_too_large', `每批最多 ${MAX_BATCH} 镜`);
        const pending = shots.filter((s) => fields.some((f) => blank(s[f])));
        if (!pending.length) return toolText(`全部 ${shots.length} 镜已写完（delivery=${delivery}），本批无需写入。可以进入下一步。`, { updated: 0, total: shots.length, delivery });
        if (records.length > pending.length) {
          return soft(
            `本批 ${records.length} 镜多于待写的 ${pending.length} 镜（第 ${pending[0]!.index}–${pending[pending.length - 1]!.index} 镜），项目数据未修改。`,
            'narration_batch_exceeds_pending',
            `只提交 ${pending.length} 镜`,
          );
        }
        records.forEach((r, i) => {
          const values: Partial<Record<'gridPrompt' | 'content', string>> = {};
          for (const f of fields) if (typeof r[f] === 'string') values[f] = r[f]!.trim();
          writes.push({ shot: pending[i]!, values });
        });
        const written = pending.slice(0, records.length);
        const rest = shots.filter((s) => !written.includes(s) && fields.some((f) => blank(s[f])));
        batch = {
          mode: 'raw',
          batchRange: [written[0]!.index, written[written.length - 1]!.index],
          writtenCount: written.length,
          remainingCount: rest.length,
          nextStartIndex: rest[0]?.index ?? null,
          writtenIds: written.map((s) => s.id),
          remainingIds: rest.map((s) => s.id),
        };
      } else {
        const items = Array.isArray(params.shots) ? params.shots : [];
        if (!items.length) return soft(`shots 为空，项目数据未修改。可写的镜 id：${ids.join('、')}`, 'narration_shots_empty', '传入要写的镜', 'content_mismatch');
        const problems: string[] = [];
        const seen = new Set<string>();
        for (const item of items) if (!isPlainObject(item)) throw new Error('shots 每一项必须是对象：{ shotId, gridPrompt?, content? }');
        const objs = items as Record<string, unknown>[];
        const extra = [...new Set(objs.flatMap((o) => Object.keys(o).filter((k) => !['shotId', 'gridPrompt', 'content'].includes(k))))];
        if (extra.length) return soft(`解说分镜只能写 shotId、gridPrompt、content，不能改 ${extra.join('、')}，项目数据未修改。`, 'narration_immutable_field_write', '只传提示词字段', 'content_mismatch');
        const unknown = objs.map((o) => String(o.shotId)).filter((id) => !ids.includes(id));
        if (unknown.length) return soft(`未知的镜 id：${unknown.join('、')}，项目数据未修改。可写的镜 id：${ids.join('、')}`, 'narration_unknown_shot_ids', '改用列出的镜 id', 'content_mismatch');
        for (const o of objs) {
          const id = String(o.shotId);
          if (seen.has(id)) return soft(`镜 id 重复：${id}，项目数据未修改。`, 'narration_duplicate_shot_ids', '每镜只传一次', 'content_mismatch');
          seen.add(id);
          if (delivery === 'video-only' && o.gridPrompt !== undefined) problems.push(`${id}：纯视频员工不得交付 gridPrompt`);
          if (delivery === 'image-only' && o.content !== undefined) problems.push(`${id}：纯图片员工不得交付 content`);
          for (const f of fields) if (blank(o[f])) problems.push(`${id}：缺少 ${f}（不得为空）`);
          const values: Partial<Record<'gridPrompt' | 'content', string>> = {};
          for (const f of fields) if (typeof o[f] === 'string') values[f] = (o[f] as string).trim();
          writes.push({ shot: shots.find((s) => s.id === id)!, values });
        }
        if (problems.length) return soft(`交付不符合员工类型，项目数据未修改：${problems.join('；')}`, 'narration_delivery_violation', '按交付类型修正后重试', 'content_mismatch');
        batch = { mode: 'structured' };
      }

      const snap = snapshotOf(record);
      let updated = 0;
      for (const { shot, values } of writes) {
        let changed = false;
        for (const [f, v] of Object.entries(values)) {
          if (shot[f] !== v) {
            shot[f] = v;
            changed = true;
          }
        }
        if (changed) updated++;
      }
      if (updated) await persistOrRestore(ctx, record, snap, { refusedText: '项目保存失败，本次解说提示词写入已撤销' });
      const progress = shots.filter((s) => fields.every((f) => !blank(s[f]))).length;
      const head = batch.mode === 'raw'
        ? `已写入第 ${(batch.batchRange as number[])[0]}–${(batch.batchRange as number[])[1]} 镜解说提示词（更新 ${updated} 镜），进度 ${progress}/${shots.length}。` +
          (batch.nextStartIndex ? `下一批从第 ${String(batch.nextStartIndex)} 镜开始。` : '全部镜已写完。')
        : `已写入解说提示词：更新 ${updated} 镜，进度 ${progress}/${shots.length}。`;
      return toolText(head, { updated, total: shots.length, delivery, ...batch });
    },
  };
  return [tool];
}
