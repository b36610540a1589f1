// Whole-text writes: write_shots_bulk cuts a template-shaped text into
// shots, segment_script cuts a script into shots by duration.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { workEmployeeRef } from '@/employees/templates';
import type { ShotPatch } from '../patch';
import { isComicRecord, productTypeOf, shotNumberOf, shotsOfEpisode } from '@/records/projectRecord';
import { bundleContractOf, narrationRefusal, type BundleContract, type ProjectToolContext } from './context';
import { checkSectionContract, SECTION_CONTRACT_EMPLOYEES } from './sectionContract';
import { checkStage, guardShortening, missingPromptNote, writeEpisode } from './shotWrites';
import { planOf } from '@/records/workPlan';

export type { BundleContract };

export const DEFAULT_BUNDLE_CONTRACT: BundleContract = {
  delimiters: { outputStart: '<<分镜开始>>', outputEnd: '<<分镜结束>>', recordDelimiter: '<<换镜>>', fieldDelimiter: '<<换域>>' },
  mapping: { fields: ['gridPrompt', 'content'] },
};

export interface BundleError {
  code: string;
  message: string;
}

/** Cuts a whole-text answer into records of the contract's fields; any error means nothing is usable. */
export function parseBundle(raw: string, contract: BundleContract): { records: Record<string, string>[]; errors: BundleError[] } {
  const { outputStart, outputEnd, recordDelimiter, fieldDelimiter } = contract.delimiters;
  const fields = contract.mapping.fields;
  let text = raw.replace(/\r\n?/g, '\n');
  const fence = /```[^\n]*\n([\s\S]*?)```/.exec(text);
  if (fence) text = fence[1]!;
  const errors: BundleError[] = [];
  const start = text.indexOf(outputStart);
  const end = text.lastIndexOf(outputEnd);
  if (start < 0) errors.push({ code: 'MISSING_START', message: `缺少起始标签 ${outputStart}` });
  if (end < 0) errors.push({ code: 'MISSING_END', message: `缺少结束标签 ${outputEnd}` });
  if (errors.length) return { records: [], errors };
  if (end < start) return { records: [], errors: [{ code: 'START_AFTER_END', message: `结束标签 ${outputEnd} 出现在起始标签之前，无法界定产出范围` }] };
  const body = text.slice(start + outputStart.length, end);
  if (!body.trim()) return { records: [], errors: [{ code: 'EMPTY_BODY', message: '起止标签之间没有任何内容' }] };
  const chunks = body.split(recordDelimiter).filter((r) => r.trim());
  if (!chunks.length) return { records: [], errors: [{ code: 'NO_RECORDS', message: '未解析到任何分镜记录' }] };
  const records: Record<string, string>[] = [];
  chunks.forEach((chunk, i) => {
    const n = i + 1;
    if (fields.length === 1 && chunk.includes(fieldDelimiter)) {
      errors.push({ code: 'FIELD_COUNT_MISMATCH', message: `第 ${n} 镜只应交 content，不要使用 ${fieldDelimiter} 分隔规划字段` });
      return;
    }
    const parts = fields.length === 1 ? [chunk] : chunk.split(fieldDelimiter);
    if (parts.length !== fields.length) {
      errors.push({ code: 'FIELD_COUNT_MISMATCH', message: `第 ${n} 镜字段数为 ${parts.length}，应为 ${fields.length}（用 ${fieldDelimiter} 分隔各字段）` });
      return;
    }
    const values = parts.map((p) => p.trim());
    if (values.every((v) => !v)) {
      errors.push({ code: 'EMPTY_RECORD', message: `第 ${n} 镜所有字段均为空` });
      return;
    }
    const empty = fields.find((_f, k) => !values[k]);
    if (empty) {
      errors.push({ code: 'EMPTY_FIELD', message: `第 ${n} 镜的 ${empty} 字段为空` });
      return;
    }
    records.push(Object.fromEntries(fields.map((f, k) => [f, values[k]!])));
  });
  return { records, errors };
}

export const CHARS_PER_SECOND = 4.5;
export const MIN_SHOT_SEC = 4;
export const MAX_SHOT_SEC = 15;
const SENTENCE_END = /[^。！？!?…]*[。！？!?…]+|[^。！？!?…]+$/g;
const countChars = (s: string): number => Array.from(s.replace(/\s/g, '')).length;

/** Cuts a script into shots of whole sentences that fit round(seconds × 4.5) counted characters. */
export function segmentScript(text: string, shotDurationSec: number): { scriptContent: string; seconds: number }[] {
  const sentences: string[] = [];
  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    for (const m of line.match(SENTENCE_END) ?? []) if (m.trim()) sentences.push(m.trim());
  }
  const threshold = Math.round(shotDurationSec * CHARS_PER_SECOND);
  const shots: string[][] = [];
  let count = 0;
  for (const s of sentences) {
    const c = countChars(s);
    const last = shots[shots.length - 1];
    if (last && count + c <= threshold) {
      last.push(s);
      count += c;
    } else {
      shots.push([s]);
      count = c;
    }
  }
  return shots.map((parts) => {
    const scriptContent = parts.join('');
    const seconds = Math.min(MAX_SHOT_SEC, Math.max(MIN_SHOT_SEC, Math.ceil(countChars(scriptContent) / CHARS_PER_SECOND)));
    return { scriptContent, seconds };
  });
}

const EPISODE_PARAMS = {
  episodeId: Type.Optional(Type.String()),
  episodeIndex: Type.Optional(Type.Number()),
  episodeTitle: Type.Optional(Type.String()),
  merge: Type.Optional(Type.Boolean({ description: '默认 true' })),
};


export function createBulkWriteTools(ctx: ProjectToolContext): AgentTool[] {
  const bulk: AgentTool = {
    name: 'write_shots_bulk',
    label: '整份写入分镜',
    description: '按整份模板合同（起止标签、换镜、换域）一次写入整集分镜；解析失败时不写入任何数据。',
    executionMode: 'sequential',
    parameters: Type.Object({ ...EPISODE_PARAMS, raw: Type.String() }),
    async execute(_id, params) {
      const record = await ctx.ensureProject();
      const refusal = narrationRefusal(record, 'write_shots_bulk');
      if (refusal) return refusal;
      const line = isComicRecord(record) ? 'comic' : productTypeOf(record);
      if (line !== 'palvo') {
        const label = line === 'comic' ? '漫画' : line === 'ecom' ? '电商' : '短剧';
        throw new Error(`整份写入（write_shots_bulk）仅用于漫剧产线，${label}产线不适用，项目数据未修改。电商与漫画请改用 write_shots 结构化写入。`);
      }
      const employeeId = workEmployeeRef(record).employeeId?.trim() ?? '';
      let contract: BundleContract = DEFAULT_BUNDLE_CONTRACT;
      if (employeeId) {
        const loaded = await bundleContractOf(ctx);
        if (!loaded.contract) {
          return recoverableResult(
            `整份模板合同加载失败：${loaded.error ?? '未知原因'}。项目数据未修改；请确认立项所选提示词员工（${employeeId}）的整份模板可读，或改用 write_shots 逐镜写入。`,
            'content_mismatch',
            'bundle_contract_not_loaded',
            '确认员工整份模板后重试，或改用 write_shots',
          );
        }
        contract = loaded.contract;
      }
      const { records, errors } = parseBundle(typeof params.raw === 'string' ? params.raw : '', contract);
      if (errors.length) {
        return recoverableResult(
          `整份分镜解析失败，未写入任何数据（避免落入半截脏数据）：${errors.map((e) => e.message).join('；')}。`,
          'content_mismatch',
          'storyboard_bundle_parse_failed',
          '按模板合同修正整份文本后重试',
          { errors },
        );
      }
      if (SECTION_CONTRACT_EMPLOYEES.includes(employeeId)) {
        const violations = records.flatMap((r, i) =>
          typeof r.content === 'string' ? checkSectionContract(r.content).map((v) => `第${i + 1}镜 [${v.rule}] ${v.message}`) : [],
        );
        if (violations.length) {
          return recoverableResult(
            `H3 提示词合同校验失败，未写入任何数据：${violations.join('；')}。`,
            'content_mismatch',
            'h3_prompt_contract_failed',
            '按六段式合同修正各镜 content 后重试',
            { violations },
          );
        }
      }
      const shots: ShotPatch[] = records.map((r, i) => ({ ...r, epIndex: i + 1 }));
      for (const s of shots) checkStage(ctx, s);
      const merge = params.merge !== false;
      // Whole-text writes never shorten an episode: the opt-out belongs to write_shots.
      const guardParams = { ...params, allowShorterReplace: undefined };
      guardShortening(ctx, record, guardParams, shots.length, merge);
      const seconds = Number(planOf(record)?.shotDurationSec);
      if (!contract.mapping.fields.includes('duration') && seconds > 0) {
        for (const s of shots) if (!s.duration) s.duration = `${Math.round(seconds)}秒`;
      }
      const { result, epId } = await writeEpisode(ctx, record, params, shots, merge);
      const written = shotsOfEpisode(record.shots, record.episodes, epId || undefined).filter((s) => shotNumberOf(s) <= shots.length);
      const note = missingPromptNote(record, written, ctx.getDelivery?.() || contract.delivery || 'image-video');
      const head = `已整份写入分镜：解析 ${shots.length} 镜，新增 ${result.added} / 更新 ${result.updated}（项目「${record.name}」，共 ${record.shots.length} 镜）。`;
      return toolText(note ? `${head}\n${note}` : head, { parsed: shots.length, added: result.added, updated: result.updated, total: record.shots.length });
    },
  };

  const segment: AgentTool = {
    name: 'segment_script',
    label: '按时长切分镜',
    description: '按立项单镜时长把本集剧本确定性地切成分镜（整句不拆），写入每镜文案与时长。',
    executionMode: 'sequential',
    parameters: Type.Object({ ...EPISODE_PARAMS, scriptText: Type.String(), overwriteExisting: Type.Optional(Type.Boolean()) }),
    async execute(_id, params) {
      const record = await ctx.ensureProject();
      const refusal = narrationRefusal(record, 'segment_script');
      if (refusal) return refusal;
      if (productTypeOf(record) === 'ecom') {
        return recoverableResult(
          '电商带货产线不按固定单镜时长切分，segment_script 不适用，项目数据未修改。请改用 write_shots 按卖点结构写入。',
          'validation_blocked',
          'segment_not_supported_for_ecom',
          '改用 write_shots',
        );
      }
      const text = typeof params.scriptText === 'string' ? params.scriptText : '';
      if (!text.trim()) throw new Error('scriptText 为空：请先 read_file 读取当前集剧本正文再传入');
      const seconds = Number(planOf(record)?.shotDurationSec);
      if (!(seconds > 0)) {
        return recoverableResult('立项规格缺少单镜时长（shotDurationSec），无法按时长切分，项目数据未修改。请先在立项里设定单镜时长。', 'resource_missing', 'segment_missing_shot_duration', '先设定单镜时长');
      }
      const cut = segmentScript(text, seconds);
      if (!cut.length) return recoverableResult('剧本里没有可切分的句子，项目数据未修改。', 'resource_empty', 'segment_empty_result', '检查剧本正文后重试');
      const merge = params.merge !== false;
      guardShortening(ctx, record, params, cut.length, merge);
      const existing = new Map(
        shotsOfEpisode(record.shots, record.episodes, ctx.getEpisodeId?.() || record.currentEpisodeId || undefined).map((s) => [shotNumberOf(s), s]),
      );
      const skipped: number[] = [];
      const overwritten: string[] = [];
      const shots: ShotPatch[] = [];
      cut.forEach((c, i) => {
        const n = i + 1;
        const old = merge ? String(existing.get(n)?.scriptContent ?? '').trim() : '';
        if (old && old !== c.scriptContent) {
          if (params.overwriteExisting !== true) {
            skipped.push(n);
            return;
          }
          overwritten.push(`${n}：${countChars(old)}字→${countChars(c.scriptContent)}字`);
        }
        shots.push({ epIndex: n, scriptContent: c.scriptContent, duration: `${c.seconds}秒` });
      });
      if (!shots.length) {
        return recoverableResult(
          `本次切分的 ${cut.length} 镜全部已有文案，已跳过（镜号 ${skipped.join('、')}），项目数据未修改。如确认要覆盖，请带 overwriteExisting: true 重试。`,
          'validation_blocked',
          'segment_all_shots_have_script',
          '确认后带 overwriteExisting: true 重试',
        );
      }
      const { result } = await writeEpisode(ctx, record, params, shots, merge);
      const lines = [`已按时长确定性切分：${cut.length} 镜（单镜 ${seconds}s，新增 ${result.added} / 更新 ${result.updated}）。每镜已写入文案与时长，请再为各镜补写图片 / 视频提示词。`];
      if (skipped.length) lines.push(`⏭ 跳过 ${skipped.length} 镜已有不同文案的镜（镜号 ${skipped.join('、')}）；如需覆盖请带 overwriteExisting: true。`);
      if (overwritten.length) lines.push(`⚠ 已覆盖 ${overwritten.length} 镜的旧文案（镜号 ${overwritten.join('；')}）。旧文案不可恢复。`);
      return toolText(lines.join('\n'), { segmented: cut.length, added: result.added, updated: result.updated, skipped, overwritten: overwritten.length });
    },
  };

  return [bulk, segment];
}
