// The comic line's one-click image run: generates every missing asset image
// and page image, stage by stage, under a spending cap that counts every
// attempt over the whole task, with retries, skips and a circuit breaker.
// Everything outside (memory, targets, generation, pauses) comes from the
// environment, so the run is driven by the pipeline and tested on a fake clock.
import type { ComicImageStage } from '@/pipeline/steps';

export const STAGE_LABELS: Readonly<Record<ComicImageStage, string>> = { comic_asset_images: '资产设定图', comic_page_images: '页面画面' };

export interface AttemptMemory {
  attempts: Record<string, number>;
  skipped: string[];
}

export interface ComicRunMemory {
  targetEpisodeIds: string[];
  runsConsumed: number;
  cap: number;
  asset: AttemptMemory;
  page: AttemptMemory;
  updatedAt: number;
}

export interface RunTarget {
  id: string;
  hasPrompt: boolean;
  [key: string]: unknown;
}

export interface ComicRunEnv {
  readMemory(): Promise<ComicRunMemory | null | undefined> | ComicRunMemory | null | undefined;
  writeMemory(memory: ComicRunMemory): Promise<void> | void;
  defaultTargetEpisodeIds(): string[];
  defaultCap(): unknown;
  now(): number;
  notify(text: string): void;
  reportProgress(stage: ComicImageStage, done: number, total: number): void;
  isStopped(): boolean;
  listTargets(stage: ComicImageStage, episodeIds: string[]): Promise<RunTarget[]> | RunTarget[];
  /** `gone`: the item no longer exists (deleted meanwhile); it is reported and passed over. */
  generate(stage: ComicImageStage, itemId: string): Promise<{ ok: boolean; error?: string; gone?: boolean }>;
  sleep(ms: number): Promise<void>;
  tryAcquireBatchLock(): (() => void) | null | undefined;
  advanceStage(stage: ComicImageStage, summary: StageSummary): Promise<ComicImageStage | null | undefined> | ComicImageStage | null | undefined;
}

export interface ComicRunOptions {
  autoGenerate?: boolean;
  explicitContinue?: boolean;
  missingCounts?(): { assets: number; pages: number };
}

export interface StageSummary {
  stage: ComicImageStage;
  generated: number;
  skipped: number;
}

export type StopReason = 'busy' | 'user' | 'cap' | 'circuit' | 'stalled';

export type ComicRunResult =
  | { kind: 'held'; stage: ComicImageStage }
  | { kind: 'stopped'; stage: ComicImageStage; reason: StopReason; summaries: StageSummary[] }
  | { kind: 'completed'; summaries: StageSummary[] };

export const MAX_ATTEMPTS = 3;
export const CIRCUIT_FAILURES = 3;
export const RETRY_PAUSES_MS: readonly number[] = [2000, 5000];
export const DEFAULT_CAP = 60;

export function clampCap(v: unknown): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return DEFAULT_CAP;
  return Math.min(200, Math.max(1, Math.floor(v)));
}

const memoryOf = (m: ComicRunMemory, stage: ComicImageStage): AttemptMemory => (stage === 'comic_asset_images' ? m.asset : m.page);

type StageOutcome = { done: true; summary: StageSummary } | { done: false; reason: StopReason };

async function runStage(stage: ComicImageStage, memory: ComicRunMemory, env: ComicRunEnv): Promise<StageOutcome> {
  const label = STAGE_LABELS[stage];
  const own = memoryOf(memory, stage);
  const generatedIds = new Set<string>();
  let generated = 0;
  let consecutive = 0;
  let firstPass = true;
  const save = async (): Promise<void> => {
    memory.updatedAt = env.now();
    await env.writeMemory(memory);
  };
  const stopByUser = (): StageOutcome => {
    env.notify(`已按停止指令暂停${label}批量出图；点「继续」可从缺图清单续跑。`);
    return { done: false, reason: 'user' };
  };
  for (;;) {
    const skipped = new Set(own.skipped);
    const targets = (await env.listTargets(stage, memory.targetEpisodeIds)).filter((t) => !skipped.has(t.id));
    if (targets.length === 0) return { done: true, summary: { stage, generated, skipped: own.skipped.length } };
    if (targets.some((t) => generatedIds.has(t.id))) {
      env.notify(`${label}批量出图异常：生成成功的项目产物未写回，已暂停；请检查图片渠道与项目存储后点「继续」。`);
      return { done: false, reason: 'stalled' };
    }
    if (firstPass) {
      env.notify(`开始批量生成${label}：待出图 ${targets.length} 项（生成调用上限 ${memory.cap}，已用 ${memory.runsConsumed}）。`);
      env.reportProgress(stage, 0, targets.length);
      firstPass = false;
    }
    let progress = 0;
    const passStart = { generated, skipped: own.skipped.length };
    let vanished = 0;
    for (const target of targets) {
      if (env.isStopped()) return stopByUser();
      const attempts = (): number => own.attempts[target.id] ?? 0;
      if (!target.hasPrompt || attempts() >= MAX_ATTEMPTS) {
        if (!own.skipped.includes(target.id)) own.skipped.push(target.id);
        progress++;
      } else {
        for (;;) {
          if (memory.runsConsumed >= memory.cap) {
            env.notify(
              `已达本次任务出图上限 ${memory.cap} 张（成功与失败合计），${label}批量已暂停、阶段保持不推进。点「继续」仍沿用同一上限；如需更大额度，等设置项开放后调整再跑。`,
            );
            return { done: false, reason: 'cap' };
          }
          const r = await env.generate(stage, target.id);
          if (r.gone) {
            // Deleted while the run went on: nothing was generated, so no
            // attempt, cap use or circuit count; the run carries on.
            env.notify(`${typeof target.label === 'string' ? `${target.label}：` : ''}${r.error || '目标不存在（可能已被删除）'}`);
            vanished++;
            break;
          }
          memory.runsConsumed++;
          if (!r.ok && env.isStopped()) {
            await save();
            return stopByUser();
          }
          if (r.ok) {
            consecutive = 0;
            generated++;
            generatedIds.add(target.id);
            await save();
            break;
          }
          own.attempts[target.id] = attempts() + 1;
          consecutive++;
          if (attempts() >= MAX_ATTEMPTS && !own.skipped.includes(target.id)) own.skipped.push(target.id);
          await save();
          if (consecutive >= CIRCUIT_FAILURES) {
            env.notify(
              `连续 3 次出图失败，${label}批量已暂停（阶段保持原地，不算失败）。最后一次错误：${r.error || '未知错误'}。常见原因是图片渠道欠费、限流或断网；请检查「设置 → API」后点「继续」，会从缺图清单接着跑。`,
            );
            return { done: false, reason: 'circuit' };
          }
          if (attempts() >= MAX_ATTEMPTS) break;
          await env.sleep(RETRY_PAUSES_MS[attempts() - 1] ?? RETRY_PAUSES_MS[RETRY_PAUSES_MS.length - 1]!);
        }
        progress++;
      }
      env.reportProgress(stage, progress, targets.length);
    }
    if (generated === passStart.generated && own.skipped.length === passStart.skipped && vanished === 0) {
      env.notify(`${label}批量出图本轮没有任何进展，已暂停；请检查图片渠道与项目产物后点「继续」重试。`);
      return { done: false, reason: 'stalled' };
    }
  }
}

/** Runs the image stages from `stage` on; answers held, stopped or completed. */
export async function runComicImages(stage: ComicImageStage, options: ComicRunOptions, env: ComicRunEnv): Promise<ComicRunResult> {
  const existing = await env.readMemory();
  if (!existing && !options.autoGenerate && !options.explicitContinue) {
    const counts = options.missingCounts?.() ?? { assets: 0, pages: 0 };
    env.notify(
      `文本流程已完成，共需生成资产设定图 ${counts.assets} 张、页面画面 ${counts.pages} 张（上限 ${clampCap(env.defaultCap())}），点「继续」开始一键出图；立项勾选「自动出图」的项目才会自动直跑，批准后中断可随时续跑。`,
    );
    return { kind: 'held', stage };
  }
  const release = env.tryAcquireBatchLock();
  if (!release) {
    env.notify('生成区正忙（手动批量生成进行中），一键出图本轮未启动；等当前批量结束后点「继续」再跑。');
    return { kind: 'stopped', stage, reason: 'busy', summaries: [] };
  }
  try {
    let memory = existing;
    if (!memory) {
      memory = {
        targetEpisodeIds: [...env.defaultTargetEpisodeIds()],
        runsConsumed: 0,
        cap: clampCap(env.defaultCap()),
        asset: { attempts: {}, skipped: [] },
        page: { attempts: {}, skipped: [] },
        updatedAt: env.now(),
      };
      await env.writeMemory(memory);
    }
    const summaries: StageSummary[] = [];
    let current: ComicImageStage | null | undefined = stage;
    let stages = 0;
    while (current) {
      if (++stages > 2) throw new Error('漫画生成阶段推进超出安全上限，请检查流水线编排');
      const out = await runStage(current, memory, env);
      if (!out.done) return { kind: 'stopped', stage: current, reason: out.reason, summaries };
      summaries.push(out.summary);
      const label = STAGE_LABELS[current];
      env.notify(`${label}批量完成：出图 ${out.summary.generated} 张、跳过 ${out.summary.skipped} 张` + (out.summary.skipped ? '（跳过项在改稿模式可手动补图）。' : '。'));
      current = await env.advanceStage(current, out.summary);
    }
    return { kind: 'completed', summaries };
  } finally {
    release();
  }
}

/** The report of items skipped after reaching the retry limit. */
export function skippedReport(items: { label: string; reason?: string }[]): string {
  const lines = items.map((it, i) => {
    const reason = (it.reason ?? '').trim();
    return `${i + 1}. ${it.label}：${reason ? Array.from(reason).slice(0, 120).join('') : '未记录具体原因'}`;
  });
  return (
    `本次一键出图有 ${items.length} 项达重试上限仍未出图（已跳过，不影响其余产物）：\n${lines.join('\n')}\n` +
    '修好图片渠道 / 提示词后，用「补齐待补项」即可只重试这些项——会自动把阶段拉回出图阶段、清除失败记录后点「继续」续跑，已出好的图自动跳过、不重复扣费。'
  );
}

export function resumeNotice(stage: ComicImageStage, c: { assetDone: number; assetTotal: number; pageDone: number; pageTotal: number; remaining: number }): string {
  return `上次一键出图停在「${STAGE_LABELS[stage]}」阶段：已完成资产 ${c.assetDone}/${c.assetTotal} 张、页面 ${c.pageDone}/${c.pageTotal} 页，剩余 ${c.remaining} 项待出。点流水线面板「继续」恢复出图（不会自动开始，需你确认）。`;
}
