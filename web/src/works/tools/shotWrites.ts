// write_shots and update_shot: structured shot writes. Every check runs
// before the first change; a refused save puts the work back as it was.
import { Type } from 'typebox';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { BLOCKING_PAGE_CODES, validateComicPages, type ComicWorkLike, type PageIssue } from '@/pipeline/comicPages';
import { stageFieldGate, type EmployeeStage } from '@/pipeline/fieldGate';
import { PROTECTED_SHOT_FIELDS, patchShot, upsertShots, type ShotPatch } from '../patch';
import { isComicRecord, shotNumberOf, shotsOfEpisode, type ProjectRecord, type Shot } from '@/records/projectRecord';
import {
  NO_PROJECT_TEXT,
  afterWrite,
  isPlainObject,
  listArg,
  narrationRefusal,
  parseJsonArg,
  persistOrRestore,
  restoreSnapshot,
  snapshotOf,
  type ProjectToolContext,
} from './context';
import { unpackVoiceSuggestions } from './shotArgs';

const BUBBLE_KINDS = ['dialogue', 'thought', 'narration', 'sfx'];

function checkBubbles(shot: Record<string, unknown>): void {
  if (!Array.isArray(shot.bubbles)) return;
  shot.bubbles.forEach((b, i) => {
    if (!isPlainObject(b) || !BUBBLE_KINDS.includes(String(b.kind))) throw new Error(`bubbles[${i}].kind 必须是 dialogue/thought/narration/sfx`);
  });
}

/** Runs the employee stage's field rules on one shot or patch. */
export function checkStage(ctx: ProjectToolContext, shot: Record<string, unknown>): void {
  const stage = ctx.getEmployeeStageContext?.();
  if (stage?.stage) stageFieldGate(stage.stage as EmployeeStage, stage.delivery, shot);
}

/** Replaces asset names in refIds by ids; a name several assets share is refused. */
export function translateRefIds(record: ProjectRecord, shot: Record<string, unknown>, path: string): void {
  if (!Array.isArray(shot.refIds)) return;
  shot.refIds = shot.refIds.map((entry) => {
    const ref = String(entry);
    if (record.assets.some((a) => a.id === ref)) return ref;
    const named = record.assets.filter((a) => a.name === ref);
    if (named.length === 1) return named[0]!.id;
    if (named.length > 1) {
      const list = named.map((a) => `${a.type}:${a.id}`).join('、');
      throw new Error(`${path} 资产名「${ref}」对应 ${named.length} 个资产（${list}），请改用资产 id。项目数据未修改。`);
    }
    return ref;
  });
}

const hasText = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';

function comicContentRefusal(labels: string[]): Error {
  return new Error(`漫画产线不使用视频提示词：漫画页禁止写入 content（${labels.join('、')}）。画面请写进 gridPrompt。`);
}

/** The episode a call names: by number (found or created), by id, or the current one. */
export async function targetEpisode(ctx: ProjectToolContext, record: ProjectRecord, params: Record<string, unknown>): Promise<string | undefined> {
  const rawId = typeof params.episodeId === 'string' ? params.episodeId.trim() : '';
  const byNumber = params.episodeIndex !== undefined && params.episodeIndex !== null ? Number(params.episodeIndex) : /^\d+$/.test(rawId) ? Number(rawId) : NaN;
  if (Number.isFinite(byNumber)) {
    const title = typeof params.episodeTitle === 'string' ? params.episodeTitle : undefined;
    const id = ctx.ensureEpisode ? await ctx.ensureEpisode({ index: byNumber, title }) : null;
    if (!id) throw new Error(`第 ${byNumber} 话不存在，且当前工作区线无法自动创建分集`);
    return id;
  }
  if (rawId) {
    if ((record.episodes ?? []).length && !record.episodes!.some((e) => e.id === rawId)) {
      throw new Error(`分集 id 不存在：${rawId}。如果你想写第 N 话，请传 episodeIndex: N`);
    }
    return rawId;
  }
  return ctx.getEpisodeId?.() || undefined;
}

/** The number of shots the named episode holds now (for the shortening guard). */
function episodeShotCount(record: ProjectRecord, params: Record<string, unknown>, ctx: ProjectToolContext): number {
  const episodes = record.episodes ?? [];
  const rawId = typeof params.episodeId === 'string' ? params.episodeId.trim() : '';
  const number = params.episodeIndex !== undefined && params.episodeIndex !== null ? Number(params.episodeIndex) : /^\d+$/.test(rawId) ? Number(rawId) : NaN;
  let id: string | undefined;
  if (Number.isFinite(number)) {
    id = episodes.find((e) => e.index === number)?.id;
    if (!id) return 0;
  } else id = rawId || ctx.getEpisodeId?.() || record.currentEpisodeId || episodes[0]?.id;
  return shotsOfEpisode(record.shots, episodes, id).length;
}

export function shorteningRefusal(have: number, got: number): string {
  return `整集替换被阻止：目标分集现有 ${have} 镜，本次只收到 ${got} 镜。merge=false 会删除未提交的旧镜；请提交完整整集，或改用 merge=true 逐镜更新。项目数据未改动。`;
}

/** Throws when a whole-episode replacement would shorten an episode of more than one shot. */
export function guardShortening(
  ctx: ProjectToolContext,
  record: ProjectRecord,
  params: Record<string, unknown>,
  got: number,
  merge: boolean,
): void {
  if (merge || params.allowShorterReplace === true) return;
  const have = episodeShotCount(record, params, ctx);
  if (have > 1 && got < have) throw new Error(shorteningRefusal(have, got));
}

/** The note on shots of the call still lacking their prompts. */
export function missingPromptNote(record: ProjectRecord, shots: Shot[], delivery: string): string {
  if (isComicRecord(record)) return '';
  const fields: string[] = [];
  if (delivery !== 'video-only') fields.push('gridPrompt');
  if (delivery !== 'image-only') fields.push('content');
  const lacking = shots.filter((s) => fields.some((f) => !hasText(s[f])));
  if (!lacking.length) return '';
  const which = fields.filter((f) => lacking.some((s) => !hasText(s[f])));
  return `ℹ ${lacking.length} 个镜暂缺 ${which.join('/')}（镜号 ${lacking.map((s) => shotNumberOf(s)).join('、')}），不影响写入；后续可用 update_shot 补全。`;
}

const SHOT_FIELDS = {
  duration: Type.Optional(Type.String()),
  content: Type.Optional(Type.String({ description: '视频提示词' })),
  gridPrompt: Type.Optional(Type.String({ description: '分镜图提示词' })),
  scriptContent: Type.Optional(Type.String()),
  location: Type.Optional(Type.String()),
  characters: Type.Optional(Type.Array(Type.String())),
  refIds: Type.Optional(Type.Array(Type.String())),
  clearFields: Type.Optional(Type.Array(Type.String(), { description: `显式清空的受保护字段：${PROTECTED_SHOT_FIELDS.join('、')}` })),
};

const MAX_PAGE_LINES = 12;

/** The blocking value errors of a comic work (invalid fields, bad references, video prompts). */
function blockingPageIssues(record: ProjectRecord): PageIssue[] {
  return validateComicPages(record as unknown as ComicWorkLike).issues.filter((i) => BLOCKING_PAGE_CODES.includes(i.code));
}

/** The refusal of a comic page write whose copy shows value errors. */
export function comicPageRefusal(issues: PageIssue[]): Error {
  const lines = issues.slice(0, MAX_PAGE_LINES).map((i) => `${i.path}: ${i.message}`);
  if (issues.length > MAX_PAGE_LINES) lines.push(`…另有 ${issues.length - MAX_PAGE_LINES} 项`);
  return new Error(
    [`漫画页写入被阻止：项目数据未修改（${issues.length} 项值违规）。`, ...lines, '请按上面的字段路径修正这些值后重新提交。'].join('\n'),
  );
}

const copyOf = (record: ProjectRecord): ProjectRecord => JSON.parse(JSON.stringify(record)) as ProjectRecord;

/** Rehearses a page write on a copy and throws when the written pages carry value errors. */
function previewComicPages(record: ProjectRecord, episodeId: string | undefined, shots: ShotPatch[], merge: boolean): void {
  const trial = copyOf(record);
  upsertShots(trial, episodeId, shots, merge);
  const epId = episodeId || trial.currentEpisodeId || trial.episodes?.[0]?.id || undefined;
  const numbers = new Set(shots.map((s) => s.epIndex as number));
  const written = new Set(
    shotsOfEpisode(trial.shots, trial.episodes, epId)
      .filter((s) => numbers.has(shotNumberOf(s)))
      .map((s) => trial.shots.indexOf(s)),
  );
  const issues = blockingPageIssues(trial).filter((i) => written.has(Number(/^shots\[(\d+)\]/.exec(i.path)?.[1] ?? -1)));
  if (issues.length) throw comicPageRefusal(issues);
}

/** Rehearses one page patch on a copy and throws on the value errors it introduces. */
function previewComicPatch(record: ProjectRecord, locator: Parameters<typeof patchShot>[1], patch: ShotPatch): void {
  const key = (i: PageIssue): string => `${i.code}|${i.path}|${i.message}`;
  const before = new Set(blockingPageIssues(record).map(key));
  const trial = copyOf(record);
  if (!patchShot(trial, locator, patch, [])) return;
  const introduced = blockingPageIssues(trial).filter((i) => !before.has(key(i)));
  if (introduced.length) throw comicPageRefusal(introduced);
}

/**
 * Applies shots to the target episode and saves; a failure while applying,
 * or a refused save, puts back what an episode creation or a partial write
 * changed.
 */
export async function writeEpisode(ctx: ProjectToolContext, record: ProjectRecord, params: Record<string, unknown>, shots: ShotPatch[], merge: boolean) {
  const snap = snapshotOf(record);
  let episodeId: string | undefined;
  let result;
  try {
    episodeId = await targetEpisode(ctx, record, params);
    if (isComicRecord(record)) previewComicPages(record, episodeId, shots, merge);
    result = upsertShots(record, episodeId, shots, merge);
  } catch (e) {
    restoreSnapshot(record, snap);
    throw e;
  }
  await persistOrRestore(ctx, record, snap);
  const epId = episodeId || record.currentEpisodeId || record.episodes?.[0]?.id || '';
  afterWrite(ctx, record, [epId], false);
  return { result, epId };
}

export function createShotWriteTools(ctx: ProjectToolContext): AgentTool[] {
  const writeShots: AgentTool = {
    name: 'write_shots',
    label: '写入分镜',
    description: '结构化写入当前项目某一集的分镜（按 epIndex 新增或更新）；merge=false 为整集替换。',
    executionMode: 'sequential',
    parameters: Type.Object({
      episodeId: Type.Optional(Type.String()),
      episodeIndex: Type.Optional(Type.Number()),
      episodeTitle: Type.Optional(Type.String()),
      merge: Type.Optional(Type.Boolean({ description: '默认 true' })),
      allowShorterReplace: Type.Optional(Type.Boolean()),
      title: Type.Optional(Type.String()),
      shots: Type.Array(Type.Object({ epIndex: Type.Number(), ...SHOT_FIELDS }, { additionalProperties: true })),
    }),
    async execute(_id, params) {
      const current = ctx.getProject();
      if (current) {
        const refusal = narrationRefusal(current, 'write_shots');
        if (refusal) return refusal;
      }
      const shots = listArg('shots', params.shots, 'shots 必须是 JSON 数组，每个元素是一镜的独立字段对象').map((s, i) => {
        if (!isPlainObject(s)) throw new Error(`shots[${i}] 必须是 JSON 对象`);
        return { ...s } as ShotPatch;
      });
      for (const s of shots) {
        // Unpacked first, so the stage rules also see fields recovered from voiceSuggestions.
        unpackVoiceSuggestions(s);
        checkStage(ctx, s);
        checkBubbles(s);
      }
      if (!shots.length) throw new Error('shots 为空：请提供至少一个分镜对象');
      const seen = new Set<number>();
      for (const s of shots) {
        const n = s.epIndex;
        if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) throw new Error(`分镜镜号必须是正整数，收到：${String(n)}`);
        if (seen.has(n)) throw new Error('分镜镜号重复：同一次 write_shots 调用内每个 epIndex 必须唯一。');
        seen.add(n);
      }
      const merge = params.merge !== false;
      if (current) guardShortening(ctx, current, params, shots.length, merge);
      const record = await ctx.ensureProject(typeof params.title === 'string' ? params.title : undefined);
      if (record !== current) guardShortening(ctx, record, params, shots.length, merge);
      const refusal = narrationRefusal(record, 'write_shots');
      if (refusal) return refusal;
      if (isComicRecord(record)) {
        const labels = shots.filter((s) => hasText(s.content)).map((s) => `第${String(s.epIndex)}页`);
        if (labels.length) throw comicContentRefusal(labels);
      }
      shots.forEach((s, i) => translateRefIds(record, s, `shots[${i}].refIds`));

      const { result, epId } = await writeEpisode(ctx, record, params, shots, merge);

      const numbers = new Set(shots.map((s) => s.epIndex as number));
      const written = shotsOfEpisode(record.shots, record.episodes, epId || undefined).filter((s) => numbers.has(shotNumberOf(s)));
      const removed = result.removed ? ` / 删除 ${result.removed}` : '';
      const lines = [`已写入分镜：新增 ${result.added} / 更新 ${result.updated}${removed}（项目「${record.name}」，共 ${record.shots.length} 镜）。`];
      const note = missingPromptNote(record, written, ctx.getDelivery?.() || ctx.getEmployeeStageContext?.()?.delivery || 'image-video');
      if (note) lines.push(note);
      if (result.blockedClears?.length) {
        lines.push(
          `⚠ 以下受保护字段传了空值但未被清空（已保留原值）：${result.blockedClears.join('；')}。这些字段内容昂贵、清空不可恢复；如确认要清空，请用 update_shot 并在 clearFields 里显式点名。`,
        );
      }
      return toolText(lines.join('\n'), {
        added: result.added,
        updated: result.updated,
        removed: result.removed ?? 0,
        total: record.shots.length,
        episodeIds: epId ? [epId] : [],
        blockedClears: result.blockedClears ?? [],
      });
    },
  };

  const updateShot: AgentTool = {
    name: 'update_shot',
    label: '改单镜',
    description: '修改一镜的字段：传 shotId，或 episodeIndex + epIndex；空值不会清空受保护字段，需在 clearFields 里点名。',
    executionMode: 'sequential',
    parameters: Type.Object({
      shotId: Type.Optional(Type.String()),
      episodeIndex: Type.Optional(Type.Number()),
      epIndex: Type.Optional(Type.Number()),
      patch: Type.Object(SHOT_FIELDS, { additionalProperties: true }),
    }),
    async execute(_id, params) {
      if ('episodeId' in params) throw new Error('update_shot 不再接受 episodeId，请改传 episodeIndex（集号 / 话号）');
      let record: ProjectRecord;
      try {
        record = await ctx.ensureProject();
      } catch {
        throw new Error(NO_PROJECT_TEXT);
      }
      if (!record) throw new Error(NO_PROJECT_TEXT);
      const refusal = narrationRefusal(record, 'update_shot');
      if (refusal) return refusal;
      const raw = parseJsonArg('patch', params.patch);
      if (!isPlainObject(raw)) throw new Error('patch 必须是 JSON 对象');
      const patch = { ...raw } as ShotPatch;
      // Unpacked first, so the clearFields check and the stage rules see recovered fields too.
      unpackVoiceSuggestions(patch);
      const allowed = PROTECTED_SHOT_FIELDS.join('、');
      if (patch.clearFields !== undefined) {
        if (!Array.isArray(patch.clearFields)) throw new Error(`patch.clearFields 必须是数组。允许值：${allowed}`);
        const bad = patch.clearFields.map(String).filter((f) => !(PROTECTED_SHOT_FIELDS as readonly string[]).includes(f));
        if (bad.length) throw new Error(`clearFields 包含不允许的字段：${bad.join('、')}。允许值：${allowed}`);
      }
      checkStage(ctx, patch);
      if (isComicRecord(record) && 'content' in patch) {
        if (hasText(patch.content)) throw comicContentRefusal([params.shotId ? String(params.shotId) : `第${String(params.epIndex)}页`]);
        // An empty content on a comic page clears it: comic pages carry no video prompt.
        patch.clearFields = [...new Set([...(patch.clearFields ?? []), 'content'])];
      }
      checkBubbles(patch);
      translateRefIds(record, patch, 'patch.refIds');

      let episodeId: string | undefined;
      if (params.episodeIndex !== undefined) {
        const n = params.episodeIndex;
        if (typeof n !== 'number' || !Number.isInteger(n) || n < 1) throw new Error(`episodeIndex 必须是正整数，收到：${String(n)}`);
        const ep = (record.episodes ?? []).find((e) => e.index === n);
        if (!ep) throw new Error(`第 ${n} 集不存在，项目数据未修改`);
        episodeId = ep.id;
      }
      const locator = {
        shotId: typeof params.shotId === 'string' ? params.shotId : undefined,
        epIndex: typeof params.epIndex === 'number' ? params.epIndex : undefined,
        episodeId,
      };
      if (isComicRecord(record)) previewComicPatch(record, locator, patch);
      const snap = snapshotOf(record);
      const blocked: string[] = [];
      if (!patchShot(record, locator, patch, blocked)) throw new Error('未定位到目标镜：请检查 shotId 或 (episodeIndex, epIndex) 是否正确');
      await persistOrRestore(ctx, record, snap);
      const shot = record.shots.find((s) => s.id === locator.shotId) ?? record.shots.find((s) => s.episodeId === episodeId && shotNumberOf(s) === locator.epIndex);
      afterWrite(ctx, record, [shot?.episodeId || record.episodes?.[0]?.id || ''], false);
      if (blocked.length) {
        return recoverableResult(
          `字段未被清空：${blocked.join('、')} 传了空值，但这些是受保护字段（内容昂贵、清空不可恢复），已保留原值。如确认要清空，请在同一次调用里传 clearFields: [${blocked.map((f) => `"${f}"`).join(', ')}]。其余字段已正常更新。`,
          'content_mismatch',
          'protected_field_clear_requires_optin',
          '如确认要清空，请带 clearFields 重试',
          { blockedClears: blocked },
        );
      }
      return toolText('已更新该镜字段。', { shotId: shot?.id ?? null });
    },
  };

  return [writeShots, updateShot];
}
