// The generation and run-log tools: list_shots, get_run_log, gen_shot_grid,
// gen_shot_video, gen_asset_image and batch_generate. They locate the
// target, apply the two spending guards (edit mode without an explicit ask,
// and dirty comic page data), call the generation engine and save the work.
import { Type } from 'typebox';
import { type GenerationCallbacks, generateAssetImage, generateShotGrid, generateShotVideo, shotsMissingGrid, shotsMissingVideo } from '@/media/engine';
import { type RunLogEntry, loadRunLog } from '@/media/runlog';
import { BLOCKING_PAGE_CODES, validateComicPages, type ComicWorkLike } from '@/pipeline/comicPages';
import { guardComicPageData, guardEditModeGeneration } from '@/pipeline/gates';
import { isStopRequested } from '@/shell/runFlags';
import { isComicRecord, shotNumberOf, type Asset, type Episode, type ProjectRecord, type Shot } from '@/records/projectRecord';
import type { AgentTool } from '@/pipeline/toolContract';
import { errorText, recoverableResult, toolText } from '@/pipeline/failures';
import { zeroPad } from '@/shell/text/digits';

export interface GenerationToolContext {
  getProject(): ProjectRecord | null | undefined;
  persist(): Promise<void> | void;
  hooks?: GenerationCallbacks;
  getPipelineMode?(): string | null | undefined;
  getLatestUserMessage?(): string | null | undefined;
  refreshProject?(): Promise<ProjectRecord | null | undefined> | ProjectRecord | null | undefined;
  /** The run log, newest first (defaults to the stored log). */
  loadRunLog?(): Promise<RunLogEntry[]>;
}

export const NO_WORK_TEXT = '当前没有打开的项目，无法执行生产工具';
export const COMIC_MULTI_ISSUE_TEXT = '漫画多话项目定位页必须传 episodeIndex（话号）+ 页号，或直接传页 id；不要用全局序号猜页。';
const COMIC_VIDEO_TEXT = '漫画产线不生成视频：本项目是漫画（webtoon），只产出静态页面画面，请改用 gen_shot_grid。';
const COMIC_BATCH_VIDEO_TEXT = '漫画产线不批量生成视频：请改用 batch_generate(scope=missing_grids) 只补页面画面缺口。';

const words = (work: ProjectRecord) => (isComicRecord(work) ? { shot: '页', ep: '话', target: '页' } : { shot: '镜', ep: '集', target: '镜头' });
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const cut = (v: unknown, n: number): string => Array.from(text(v)).slice(0, n).join('');
const episodesOf = (work: ProjectRecord): Episode[] => [...(work.episodes ?? [])].sort((a, b) => a.index - b.index);

export function shotLabel(work: ProjectRecord, shot: Shot): string {
  const n = shotNumberOf(shot);
  if (!isComicRecord(work)) return `镜${n}`;
  const ep = (work.episodes ?? []).find((e) => e.id === shot.episodeId);
  return ep ? `第${ep.index}话 页${n}` : `页${n}`;
}

/** The shot a tool call names; throws the texts the model can act on. */
export function locateShot(work: ProjectRecord | null | undefined, shot: unknown, episodeIndex?: unknown): Shot {
  if (!work) throw new Error('当前没有打开的项目，无法操作镜头');
  const w = words(work);
  const key = String(shot ?? '').trim();
  const byId = work.shots.find((s) => s.id === key);
  if (byId) return byId;
  const n = /^\d+$/.test(key) ? Number(key) : NaN;
  let found: Shot | undefined;
  if (Number.isInteger(n)) {
    const eps = episodesOf(work);
    const first = eps[0]?.id ?? '';
    const inEp = (ep: Episode) => work.shots.find((s) => (s.episodeId || first) === ep.id && shotNumberOf(s) === n);
    if (typeof episodeIndex === 'number' && Number.isFinite(episodeIndex)) {
      const ep = eps.find((e) => e.index === episodeIndex);
      if (!ep) throw new Error(`第 ${episodeIndex} ${w.ep}不存在，请用 list_shots 查看`);
      found = inEp(ep);
    } else if (isComicRecord(work) && eps.length > 1) {
      throw new Error(COMIC_MULTI_ISSUE_TEXT);
    } else if (isComicRecord(work) && eps.length === 1) {
      found = inEp(eps[0]!) ?? work.shots.find((s) => s.index === n);
    } else found = work.shots.find((s) => s.index === n);
  }
  if (!found) throw new Error(`找不到${w.target}「${key}」，请用 list_shots 查看可用${w.target}`);
  return found;
}

/** The spending guard of edit mode: generation only when the latest user message asks for it. */
function editGuard(ctx: GenerationToolContext, action: string): void {
  guardEditModeGeneration({ mode: ctx.getPipelineMode?.(), latestUserMessage: ctx.getLatestUserMessage?.() }, action);
}

const blockingPageIssues = (work: ProjectRecord) =>
  validateComicPages(work as unknown as ComicWorkLike).issues.filter((i) => BLOCKING_PAGE_CODES.includes(i.code));

function shotGaps(work: ProjectRecord, s: Shot): string[] {
  if (isComicRecord(work)) return text(s.gridPrompt).trim() ? [] : ['gridPrompt'];
  const gaps: string[] = [];
  if (!text(s.content).trim()) gaps.push('content');
  if (!text(s.duration).trim()) gaps.push('duration');
  if (!text(s.cameraMovement).trim()) gaps.push('运镜');
  return gaps;
}

function shotLine(work: ProjectRecord, s: Shot): string {
  const w = words(work);
  const image = text(s.gridKey) ? '已出图' : text(s.gridErr) ? '出图失败:' + cut(s.gridErr, 40) : '无图';
  const gaps = shotGaps(work, s);
  const tail = (gaps.length ? `｜缺:${gaps.join(',')}` : '') + (s.createdBy ? '' : '｜历史数据');
  if (isComicRecord(work)) return `${w.shot}${shotNumberOf(s)}｜${image}${tail}｜${cut(s.gridPrompt, 40)}`;
  const video = text(s.videoKey) || text(s.videoUrl) ? '已出片' : text(s.err) ? '出片失败:' + cut(s.err, 40) : '无片';
  return `${w.shot}${shotNumberOf(s)}｜${image}｜${video}${tail}｜${cut(s.content, 40)}`;
}

export function listShotsTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'list_shots',
    label: '列出镜头',
    description: '列出当前作品的镜头（漫画为页）及出图、出片状态和字段缺口。episodeIndex 只看某一集/话；missingOnly 只列有缺口的。',
    parameters: Type.Object({
      episodeIndex: Type.Optional(Type.Number({ description: '集号或话号（从 1 开始）' })),
      missingOnly: Type.Optional(Type.Boolean({ description: '只列有字段缺口的镜头' })),
    }),
    async execute(_id, params) {
      const work = ctx.getProject();
      if (!work) throw new Error('当前没有打开的项目');
      const w = words(work);
      const unit = w.shot;
      const eps = episodesOf(work);
      const first = eps[0]?.id ?? '';
      const missingOnly = params.missingOnly === true;
      const episodeIndex = typeof params.episodeIndex === 'number' ? params.episodeIndex : undefined;
      let shots = work.shots;
      let scope = '全项目';
      if (episodeIndex !== undefined) {
        const ep = eps.find((e) => e.index === episodeIndex);
        if (!ep) {
          return recoverableResult(
            `第 ${episodeIndex} ${w.ep}不存在。现有：${eps.map((e) => e.index).join('、') || '（未分集）'}。`,
            'resource_missing',
            'episode_not_found',
            '按现有集号重试，或不传 episodeIndex 列出全部',
            { episodeIndex },
          );
        }
        shots = shots.filter((s) => (s.episodeId || first) === ep.id);
        scope = `第${episodeIndex}${w.ep}`;
      }
      if (missingOnly) shots = shots.filter((s) => shotGaps(work, s).length > 0);
      let lines: string[];
      if (eps.length > 1) {
        lines = [];
        for (const ep of eps) {
          const own = shots.filter((s) => s.episodeId === ep.id).sort((a, b) => shotNumberOf(a) - shotNumberOf(b));
          if (own.length === 0) continue;
          lines.push(`第${ep.index}${w.ep}「${ep.title}」（${own.length}${unit}）：`, ...own.map((s) => '  ' + shotLine(work, s)));
        }
        const orphans = shots.filter((s) => !eps.some((e) => e.id === s.episodeId));
        if (orphans.length) lines.push(`未归属任何${w.ep}（${orphans.length}${unit}，需修 episodeId）：`, ...orphans.map((s) => '  ' + shotLine(work, s)));
      } else lines = shots.map((s) => shotLine(work, s));
      const details = { count: shots.length, total: work.shots.length, episodeIndex, missingOnly };
      if (shots.length === 0) return toolText(missingOnly ? `（${scope}没有字段缺口，${unit}都齐了）` : `（${scope}暂无${unit}）`, details);
      return toolText(`${scope}${missingOnly ? '（只列有字段缺口的）' : ''}共 ${shots.length}${unit}：\n` + lines.join('\n'), details);
    },
  };
}

const KIND_WORDS: Record<string, string> = { grid: '出图', video: '视频', asset: '资产图' };
const TRIGGER_WORDS: Record<string, string> = { manual: '手动', batch: '批量', agent: 'Agent' };
const STATUS_WORDS: Record<string, string> = { running: '运行中', ok: '成功', error: '失败', stopped: '已停止' };

function runLine(e: RunLogEntry, withProject: boolean): string {
  const d = new Date(e.ts);
  const target = e.kind === 'asset' ? `资产「${e.assetName ?? ''}」` : `${e.epIndex ? `第${e.epIndex}集 ` : ''}${e.unit ?? ''}${e.shotIndex ?? ''}`;
  const result =
    e.status === 'ok' && e.outputKey
      ? `成功 → ${e.outputKey}`
      : e.status === 'error'
        ? '失败：' + (e.error ? cut(e.error, 160) : '未知错误')
        : (STATUS_WORDS[e.status] ?? '');
  const parts = [
    `${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())} ${zeroPad(d.getHours())}:${zeroPad(d.getMinutes())}`,
    KIND_WORDS[e.kind] ?? '',
    TRIGGER_WORDS[e.trigger] ?? '',
    withProject ? e.projectName || '（无项目名）' : '',
    target.trim(),
    result,
  ];
  return parts.filter((p) => p !== '').join('｜');
}

export function getRunLogTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'get_run_log',
    label: '查看运行记录',
    description: '查看最近的出图、出片运行记录（新在前）。打开作品时只看本作品。',
    parameters: Type.Object({ limit: Type.Optional(Type.Integer({ minimum: 1, maximum: 100, description: '条数，默认 20' })) }),
    async execute(_id, params) {
      const raw = typeof params.limit === 'number' && Number.isFinite(params.limit) ? Math.floor(params.limit) : 20;
      const limit = Math.min(100, Math.max(1, raw));
      const work = ctx.getProject();
      let entries = await (ctx.loadRunLog ?? (() => loadRunLog()))();
      if (work) entries = entries.filter((e) => e.projectId === work.id);
      entries = entries.slice(0, limit);
      const scope = work ? `项目「${work.name}」` : '全部项目';
      const details = { count: entries.length, projectId: work?.id ?? '' };
      if (entries.length === 0) return toolText(`（${scope}暂无运行记录）`, details);
      return toolText(`${scope}最近 ${entries.length} 条运行记录（新在前）：\n` + entries.map((e) => runLine(e, !work)).join('\n'), details);
    },
  };
}

export function genShotGridTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'gen_shot_grid',
    label: '生成分镜图',
    description: '为一个镜头生成分镜图（漫画为页面画面）。shot 为集内镜号或镜头 id；漫画多话项目需同时给 episodeIndex（话号）。会产生真实费用。',
    parameters: Type.Object({
      shot: Type.String({ description: '镜号（集内）或镜头 id；漫画为页号或页 id' }),
      episodeIndex: Type.Optional(Type.Integer({ minimum: 1, description: '集号或话号' })),
    }),
    async execute(_id, params, signal) {
      editGuard(ctx, '生成分镜图');
      const work = ctx.getProject();
      const shot = locateShot(work, params.shot, params.episodeIndex);
      guardComicPageData(work as unknown as ComicWorkLike, '生成分镜图');
      const r = await generateShotGrid(shot, work!, ctx.hooks, {}, { source: 'agent', signal });
      await ctx.persist();
      if (!r.ok) throw new Error(r.error || '出图失败');
      return toolText(`${shotLabel(work!, shot)} ${isComicRecord(work) ? '画面' : '分镜图'}已生成`, { shotId: shot.id, gridKey: shot.gridKey, imageKey: shot.gridKey });
    },
  };
}

export function genShotVideoTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'gen_shot_video',
    label: '生成镜头视频',
    description: '为一个镜头生成视频。shot 为集内镜号或镜头 id。会产生真实费用。',
    parameters: Type.Object({
      shot: Type.String({ description: '镜号（集内）或镜头 id' }),
      episodeIndex: Type.Optional(Type.Integer({ minimum: 1, description: '集号' })),
    }),
    async execute(_id, params, signal) {
      editGuard(ctx, '生成镜头视频');
      const work = ctx.getProject();
      if (work && isComicRecord(work)) throw new Error(COMIC_VIDEO_TEXT);
      const shot = locateShot(work, params.shot, params.episodeIndex);
      const r = await generateShotVideo(shot, work!, ctx.hooks, { source: 'agent', signal });
      await ctx.persist();
      if (!r.ok) throw new Error(r.error || '出片失败');
      return toolText(`${shotLabel(work!, shot)} 视频已生成`, { shotId: shot.id, videoKey: shot.videoKey });
    },
  };
}

export function genAssetImageTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'gen_asset_image',
    label: '生成资产图',
    description: '为一张资产卡（角色 / 场景 / 道具）生成设定图。asset 为资产名或 id。会产生真实费用。',
    parameters: Type.Object({ asset: Type.String({ description: '资产名或资产 id' }) }),
    async execute(_id, params, signal) {
      editGuard(ctx, '生成资产图');
      const work = ctx.getProject();
      if (!work) throw new Error(NO_WORK_TEXT);
      const key = String(params.asset ?? '').trim();
      const asset = work.assets.find((a) => a.id === key) ?? work.assets.find((a) => a.name === key);
      if (!asset) throw new Error(`找不到资产「${key}」，请先导入或创建资产`);
      try {
        await generateAssetImage(asset, work, {}, 'agent', signal);
      } finally {
        await ctx.persist();
      }
      return toolText(`资产「${asset.name}」图片已生成`, { assetId: asset.id, imageKey: asset.imageKey });
    },
  };
}

const SCOPES = ['missing_grids', 'missing_videos', 'missing_asset_images', 'all_media'] as const;

export function batchGenerateTool(ctx: GenerationToolContext): AgentTool {
  return {
    name: 'batch_generate',
    label: '批量生成',
    description:
      '批量补齐缺口：missing_grids 补分镜图，missing_videos 补视频，missing_asset_images 补资产设定图，all_media 补分镜图和视频。limit 为每类最多处理的条数（默认 20）；先用 dryRun=true 预览缺口、零费用。',
    parameters: Type.Object({
      scope: Type.Union(SCOPES.map((s) => Type.Literal(s))),
      limit: Type.Optional(Type.Number({ description: '每类最多处理条数，默认 20' })),
      dryRun: Type.Optional(Type.Boolean({ description: '只预览缺口，不生成' })),
    }),
    async execute(_id, params, signal) {
      let work = ctx.getProject();
      if (ctx.refreshProject) work = (await ctx.refreshProject()) ?? work;
      if (!work) throw new Error(NO_WORK_TEXT);
      const scope = String(params.scope ?? '');
      const comic = isComicRecord(work);
      if (comic && (scope === 'missing_videos' || scope === 'all_media')) throw new Error(COMIC_BATCH_VIDEO_TEXT);
      const raw = typeof params.limit === 'number' && Number.isFinite(params.limit) ? Math.floor(params.limit) : 20;
      const limit = Math.min(100, Math.max(1, raw));
      const batchId = 'agent-' + Date.now().toString(36);
      const gridsInScope = scope === 'missing_grids' || scope === 'all_media';
      const grids = gridsInScope ? shotsMissingGrid(work.shots) : [];
      const videos = !comic && (scope === 'missing_videos' || scope === 'all_media') ? shotsMissingVideo(work.shots) : [];
      const assets: Asset[] = scope === 'missing_asset_images' ? work.assets.filter((a) => text(a.imagePrompt).trim() && !text(a.imageKey)) : [];

      if (params.dryRun === true) {
        const lines: string[] = [];
        const head = (label: string, n: number) => `${label}缺口 ${n} 个（本次将处理前 ${Math.min(limit, n)} 个）：`;
        if (grids.length) lines.push(head('分镜图', grids.length) + grids.map((s) => shotLabel(work!, s)).join('、'));
        if (videos.length) lines.push(head('视频', videos.length) + videos.map((s) => shotLabel(work!, s)).join('、'));
        if (assets.length) lines.push(head('资产设定图', assets.length) + assets.map((a) => `「${a.name}」`).join('、'));
        const dirty = comic && gridsInScope ? blockingPageIssues(work).length : 0;
        const warning = dirty ? `\n⚠ 有 ${dirty} 项分页数据违规，真实出图会被闸门拦下——请先修完再跑。` : '';
        const details = { dryRun: true, scope, limit, gridGap: grids.length, videoGap: videos.length, assetGap: assets.length };
        if (lines.length === 0) return toolText(`【预览·未生成任何媒体】当前 scope=${scope} 没有待补缺口。${warning}`, details);
        return toolText(`【预览·未生成任何媒体、零费用】\n${lines.join('\n')}${warning}\n确认无误后去掉 dryRun 再调用即可真实生成。`, details);
      }

      editGuard(ctx, '批量生成');
      if (gridsInScope) guardComicPageData(work as unknown as ComicWorkLike, '批量生成');
      const done: string[] = [];
      const fail: string[] = [];
      const stopped = () => isStopRequested() || Boolean(signal?.aborted);
      const options = { source: 'agent' as const, signal, batchId, batchRound: 0 };
      for (const a of assets.slice(0, limit)) {
        if (stopped()) break;
        try {
          await generateAssetImage(a, work, {}, 'agent', signal);
          done.push(`资产「${a.name}」出图`);
        } catch (e) {
          fail.push(`资产「${a.name}」出图：${errorText(e)}`);
        }
        await ctx.persist();
      }
      for (const s of grids.slice(0, limit)) {
        if (stopped()) break;
        const r = await generateShotGrid(s, work, ctx.hooks, {}, options);
        if (r.ok) done.push(`${shotLabel(work, s)}出图`);
        else fail.push(`${shotLabel(work, s)}出图：${r.error}`);
        await ctx.persist();
      }
      for (const s of videos.slice(0, limit)) {
        if (stopped()) break;
        const r = await generateShotVideo(s, work, ctx.hooks, options);
        if (r.ok) done.push(`${shotLabel(work, s)}出片`);
        else fail.push(`${shotLabel(work, s)}出片：${r.error}`);
        await ctx.persist();
      }
      let out = `批量生成完成：成功 ${done.length} 项，失败 ${fail.length} 项\n` + (done.length ? done.join('、') : '无成功项');
      if (fail.length) out += '\n失败：\n' + fail.join('\n');
      return toolText(out, { done, fail });
    },
  };
}

/** The six generation and run-log tools of one conversation. */
export function createGenerationTools(ctx: GenerationToolContext): AgentTool[] {
  return [listShotsTool(ctx), getRunLogTool(ctx), genShotGridTool(ctx), genShotVideoTool(ctx), genAssetImageTool(ctx), batchGenerateTool(ctx)];
}
