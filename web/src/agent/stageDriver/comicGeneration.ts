// The one-click image generation of a comic work inside a pipeline: the
// environment the image run (`runComicImages`) gets from the session (memory
// on the record, targets from the work, the engine, the batch lanes,
// notices without repeats), the stage advance after generation, the panel's
// view, re-trying skipped items and the notice of an interrupted run.
import {
  clampCap,
  runComicImages,
  resumeNotice,
  skippedReport,
  type ComicRunEnv,
  type ComicRunMemory,
  type RunTarget,
} from '@/agent/lines';
import { COMIC_IMAGE_STAGES, isComicImageStage, stageDigest, type ComicImageStage, type PipelineMeta, type PipelineStageId, type StageDigest } from '@/pipeline';
import { planComic, planOf } from '@/records/workPlan';
import { humanizeError } from '@/shell/humanizeError';
import { isObject } from '@/shell/values';
import { shotNumberOf, type ProjectRecord } from '@/records/projectRecord';
import type { PipelineHost, PipelineSessionFields } from './contract';
import { isActiveRecord, plainCopy, workLine } from './record';
import type { PipelineServices } from './services';
import * as T from './texts';

const laneOf = (stage: string): string => (stage === 'comic_asset_images' ? 'asset:comic' : 'workspace:comic');

interface Deps<S extends PipelineSessionFields> {
  host: PipelineHost<S>;
  svc: PipelineServices;
  work(s: S): ProjectRecord | null;
  current(s: S): PipelineMeta;
  setRecord(s: S, meta: PipelineMeta): Promise<unknown>;
  say(s: S, kind: 'error' | 'notice' | 'assistant', text: string): void;
  failStage(s: S, stage: PipelineStageId, error: unknown, label: string): Promise<void>;
  /** Moves the record past a finished generation stage; answers the next stage. */
  finishStage(s: S, stage: PipelineStageId, digest: StageDigest): Promise<PipelineStageId>;
  /** Runs after the executor ended (starts a text stage that followed). */
  afterRun(s: S): Promise<void>;
  continuePipeline(): Promise<void>;
}

const filled = (v: unknown): boolean => typeof v === 'string' && v.trim() !== '';

function memoryOf(meta: PipelineMeta | null | undefined): ComicRunMemory | null {
  const g = meta?.generation as Partial<ComicRunMemory> | undefined;
  if (!isObject(g) || typeof g.cap !== 'number') return null;
  const lane = (v: unknown) => ({
    attempts: isObject(v) && isObject(v.attempts) ? { ...(v.attempts as Record<string, number>) } : {},
    skipped: isObject(v) && Array.isArray(v.skipped) ? v.skipped.filter((x): x is string => typeof x === 'string') : [],
  });
  return {
    targetEpisodeIds: Array.isArray(g.targetEpisodeIds) ? [...g.targetEpisodeIds] : [],
    runsConsumed: typeof g.runsConsumed === 'number' ? g.runsConsumed : 0,
    cap: g.cap,
    asset: lane(g.asset),
    page: lane(g.page),
    updatedAt: typeof g.updatedAt === 'number' ? g.updatedAt : 0,
  };
}

/** Asset targets: assets with a prompt still lacking their image. */
function assetTargets(w: ProjectRecord): RunTarget[] {
  return (w.assets ?? [])
    .filter((a) => a.type !== 'voice' && filled(a.imagePrompt) && !filled(a.imageKey))
    .map((a) => ({ id: a.id, label: '资产「' + a.name + '」', hasPrompt: true }));
}

/** Page targets: pages of the target episodes still lacking their image. */
function pageTargets(w: ProjectRecord, episodeIds: readonly string[]): RunTarget[] {
  const wanted = new Set(episodeIds);
  const episodes = w.episodes ?? [];
  return (w.shots ?? [])
    .filter((s) => !filled(s.gridKey) && (wanted.size === 0 || wanted.has(String(s.episodeId ?? ''))))
    .map((s) => {
      const ep = episodes.find((e) => e.id === s.episodeId);
      return {
        id: s.id,
        label: (ep ? '第' + ep.index + '话 ' : '') + '页' + shotNumberOf(s),
        hasPrompt: filled(s.gridPrompt),
      };
    });
}

// Notices whose numbers change from run to run count as one notice.
function noticeKey(text: string): string {
  return text.startsWith('文本流程已完成') || text.includes('已暂停') ? text.replace(/\d+/g, '#') : text;
}

export function createComicGeneration<S extends PipelineSessionFields>(d: Deps<S>) {
  const { host, svc } = d;

  function notify(s: S, text: string): void {
    const key = noticeKey(text);
    const recent = host.recentMessages?.(s, 3) ?? [];
    if (recent.some((m) => m.kind === 'notice' && noticeKey(m.text) === key)) return;
    d.say(s, 'notice', text);
    host.checkpoint(s.sessionId, false);
  }

  function skippedItems(w: ProjectRecord, memory: ComicRunMemory): { label: string }[] {
    const assets = memory.asset.skipped.map((id) => ({ label: '资产「' + (w.assets.find((a) => a.id === id)?.name ?? id) + '」' }));
    const pages = memory.page.skipped.map((id) => {
      const shot = w.shots.find((x) => x.id === id);
      return { label: shot ? '页' + shotNumberOf(shot) : id };
    });
    return [...assets, ...pages];
  }

  function environment(s: S): ComicRunEnv {
    return {
      readMemory: () => memoryOf(s.pipelineMeta),
      async writeMemory(memory) {
        await d.setRecord(s, { ...d.current(s), generation: plainCopy(memory) as never });
      },
      defaultTargetEpisodeIds: () => (d.work(s)?.episodes ?? []).map((e) => e.id),
      defaultCap: () => planComic(planOf(d.work(s)))?.generationCap,
      now: () => svc.now(),
      notify: (text) => notify(s, text),
      reportProgress: (stage, done, total) => svc.reportLane(laneOf(stage), done, total),
      isStopped: () => svc.isStopped(),
      listTargets(stage, episodeIds) {
        const w = d.work(s);
        if (!w) return [];
        return stage === 'comic_asset_images' ? assetTargets(w) : pageTargets(w, episodeIds);
      },
      async generate(stage, id) {
        const w = d.work(s);
        if (!w) return { ok: false, error: T.GENERATE_NO_WORK_TEXT };
        try {
          if (stage === 'comic_asset_images') {
            const asset = w.assets.find((a) => a.id === id);
            if (!asset) return { ok: false, gone: true, error: T.ASSET_GONE_TEXT };
            await svc.generateAssetImage(asset, w);
          } else {
            const shot = w.shots.find((x) => x.id === id);
            if (!shot) return { ok: false, gone: true, error: T.PAGE_GONE_TEXT };
            const r = await svc.generatePage(shot, w);
            if (!r.ok) return { ok: false, error: r.error ?? '' };
          }
          await svc.saveWork(w);
          return { ok: true };
        } catch (e) {
          return { ok: false, error: humanizeError(e) };
        }
      },
      sleep: (ms) => svc.sleep(ms),
      tryAcquireBatchLock: () => svc.acquireComicLanes(),
      async advanceStage(stage, summary) {
        const digest = stageDigest(
          stage,
          [
            {
              tool: stage === 'comic_asset_images' ? 'gen_asset_image' : 'gen_shot_grid',
              ok: true,
              detail: '出图 ' + summary.generated + ' 张、跳过 ' + summary.skipped + ' 张',
            },
          ],
          d.current(s).steps,
          svc.now(),
        );
        const memory = memoryOf(s.pipelineMeta);
        const next = await d.finishStage(s, stage, digest);
        if (next === 'handoff_edit') {
          const w = d.work(s);
          if (w && memory && memory.asset.skipped.length + memory.page.skipped.length > 0) {
            d.say(s, 'notice', skippedReport(skippedItems(w, memory)));
          }
          host.toast(T.PIPELINE_DONE_TOAST, 'ok');
          host.checkpoint(s.sessionId, true);
          return null;
        }
        return isComicImageStage(next) ? next : null;
      },
    };
  }

  async function run(s: S, stage: ComicImageStage, explicitContinue: boolean): Promise<void> {
    if (s.generationExecutorActive) {
      host.toast(T.EXECUTOR_RUNNING_TOAST, 'ok');
      return;
    }
    const w = d.work(s);
    if (!w) {
      host.toast(T.EXECUTOR_NO_WORK_TOAST, 'err');
      return;
    }
    s.generationExecutorActive = true;
    // A new run starts its lanes from nothing, so the panel never shows an earlier run's count.
    for (const st of COMIC_IMAGE_STAGES) svc.reportLane(laneOf(st), 0, 0);
    try {
      await runComicImages(
        stage,
        {
          autoGenerate: planComic(planOf(w))?.autoGenerate === true,
          explicitContinue,
          missingCounts: () => ({ assets: assetTargets(w).length, pages: pageTargets(w, []).length }),
        },
        environment(s),
      );
    } catch (e) {
      const at = d.current(s)?.stage ?? stage;
      await d.failStage(s, at, e, T.STAGE_START_FAILED_LABEL);
    } finally {
      s.generationExecutorActive = false;
      host.checkpoint(s.sessionId, true);
    }
    await d.afterRun(s);
  }

  function counts(w: ProjectRecord, memory: ComicRunMemory | null) {
    const skippedAssets = new Set(memory?.asset.skipped ?? []);
    const skippedPages = new Set(memory?.page.skipped ?? []);
    const withPrompt = (w.assets ?? []).filter((a) => a.type !== 'voice' && filled(a.imagePrompt));
    const targets = memory?.targetEpisodeIds ?? [];
    const pages = (w.shots ?? []).filter((x) => targets.length === 0 || targets.includes(String(x.episodeId ?? '')));
    const assetMissing = assetTargets(w).filter((t) => !skippedAssets.has(t.id)).length;
    const pageMissing = pageTargets(w, targets).filter((t) => !skippedPages.has(t.id)).length;
    return {
      assetDone: withPrompt.filter((a) => filled(a.imageKey)).length,
      assetTotal: withPrompt.length,
      pageDone: pages.filter((x) => filled(x.gridKey)).length,
      pageTotal: pages.length,
      assetMissing,
      pageMissing,
      remaining: assetMissing + pageMissing,
      skipped: skippedAssets.size + skippedPages.size,
    };
  }

  /** The running lane's done/total: what the lane reported, else the work's own count of the stage. */
  function laneView(stage: string, c: ReturnType<typeof counts>): { done: number; total: number } {
    const reported = svc.laneProgress?.(laneOf(stage));
    if (reported && reported.total > 0) return reported;
    return stage === 'comic_asset_images' ? { done: c.assetDone, total: c.assetTotal } : { done: c.pageDone, total: c.pageTotal };
  }

  return {
    run,

    view(s: S) {
      const w = d.work(s);
      const meta = s.pipelineMeta;
      if (!w || workLine(w) !== 'comic' || !isActiveRecord(meta)) return null;
      const memory = memoryOf(meta);
      const c = counts(w, memory);
      return {
        stage: meta.stage,
        executorActive: s.generationExecutorActive,
        hasMemory: !!memory,
        remaining: c.remaining,
        assetMissing: c.assetMissing,
        pageMissing: c.pageMissing,
        cap: memory?.cap ?? clampCap(planComic(planOf(w))?.generationCap),
        skipped: c.skipped,
        ...(s.generationExecutorActive ? { lane: laneView(meta.stage, c) } : {}),
      };
    },

    async retrySkipped(s: S): Promise<void> {
      const meta = s.pipelineMeta;
      const memory = memoryOf(meta);
      const skipped = memory ? memory.asset.skipped.length + memory.page.skipped.length : 0;
      if (!meta || !memory || skipped === 0) {
        host.toast(T.NOTHING_SKIPPED_TOAST, 'ok');
        return;
      }
      if (s.busy || s.pipelineControlBusy || s.generationExecutorActive) {
        host.toast(T.BUSY_SKIPPED_TOAST, 'err');
        return;
      }
      for (const lane of [memory.asset, memory.page]) {
        for (const id of lane.skipped) delete lane.attempts[id];
        lane.skipped = [];
      }
      const next: PipelineMeta = { ...meta, mode: 'import', stage: 'comic_page_images', generation: memory as never };
      delete next.failedStage;
      delete next.error;
      await d.setRecord(s, next);
      await d.continuePipeline();
    },

    announceResume(s: S): void {
      if (s.generationResumeAnnounced) return;
      s.generationResumeAnnounced = true;
      const meta = s.pipelineMeta;
      const w = d.work(s);
      if (!isActiveRecord(meta) || !w || !isComicImageStage(meta.stage)) return;
      if (s.busy || s.generationExecutorActive) return;
      const memory = memoryOf(meta);
      if (!memory) return;
      const c = counts(w, memory);
      d.say(s, 'notice', resumeNotice(meta.stage as ComicImageStage, c));
      host.checkpoint(s.sessionId, false);
    },
  };
}
