// Composing shotboards from the workspace: the current shot, or the shots of
// a batch one after another (local work, no pool).
import { planOf } from '@/records/workPlan';
import { isStopRequested } from '@/shell/runFlags';
import { humanizeError } from '@/shell/humanizeError';
import { isComicRecord, shotNumberOf, type Shot } from '@/records/projectRecord';
import { addComposedVersion, canComposeShot, composeShotForGrid } from '@/media/shotboard/compose';
import { scopeOf, siteState } from '@/media/engine/capability';
import { trimmedText } from '@/shell/values';
import type { RunContext } from './shotRuns';

export const COMPOSE_TIERS = ['1K', '2K', '4K'];

/** The grid scope's ratio (else the work's plan ratio, else 16:9) and compose tier (else 2K). */
export async function composeCanvas(ctx: RunContext): Promise<{ aspectRatio: string; size: string }> {
  const grid = scopeOf((await siteState())?.config, 'grid');
  const plan = planOf(ctx.project) ?? {};
  const tier = trimmedText(grid.composeTier).toUpperCase();
  return { aspectRatio: trimmedText(grid.aspectRatio) || trimmedText(plan.aspectRatio) || '16:9', size: COMPOSE_TIERS.includes(tier) ? tier : '2K' };
}

/** Composes one shot into its grid slot; answers the toast text and whether it worked. */
export async function composeShot(ctx: RunContext, shot: Shot): Promise<{ ok: boolean; text: string }> {
  if (shot.gridStatus === 'pending') return { ok: false, text: '该镜分镜图正在生成中' };
  try {
    const { key, compose } = await composeShotForGrid(ctx.project, shot, { canvasSize: await composeCanvas(ctx), bumpMedia: ctx.callbacks?.onBump });
    await addComposedVersion(ctx.project, shot, key, ctx.callbacks?.onBump);
    await ctx.save();
    const skipped = compose.droppedNames.length ? `（跳过坏图 ${compose.droppedNames.length}）` : '';
    return { ok: true, text: `镜头${shotNumberOf(shot)}已拼接 → 生图位${skipped}` };
  } catch (e) {
    return { ok: false, text: humanizeError(e) || '拼接失败' };
  }
}

/** Composes the shots one after another until the produce stop flag is set. */
export async function composeShots(ctx: RunContext, shots: readonly Shot[]): Promise<{ ok: number; failed: number }> {
  let ok = 0;
  let failed = 0;
  for (const shot of shots) {
    if (isStopRequested()) break;
    const r = await composeShot(ctx, shot);
    if (r.ok) ok++;
    else failed++;
  }
  ctx.toast(`批量拼接完成：成功 ${ok}${failed ? `，失败 ${failed}` : ''}`, failed ? 'warning' : 'success');
  return { ok, failed };
}

/** Shots a compose batch takes: composable ones, and without a board yet unless all are asked for. */
export function composeCandidates(ctx: Pick<RunContext, 'project'>, shots: readonly Shot[], unfinishedOnly: boolean): Shot[] {
  return shots.filter((s) => canComposeShot(ctx.project, s) && (!unfinishedOnly || !trimmedText(s.composedKey)));
}

/** The batch dialog's summary line of a compose or upscale batch. */
export function localBatchSummary(ctx: Pick<RunContext, 'project'>, kind: 'compose' | 'upscale', n: number, o: { size?: string; accelerate?: boolean; concurrency?: number } = {}): string {
  const scope = isComicRecord(ctx.project) ? '当前话' : '当前分集';
  if (kind === 'compose') return `${scope}将拼接 ${n} 个镜头（本地串行执行，已拼接过的默认跳过）。`;
  return `${scope}将超分 ${n} 个有视频镜头（${o.size ?? '1080p'}${o.accelerate ? ' · 加速' : ''}，并发 ${o.concurrency ?? 5} 个，逐镜自动探测视频真实时长；无视频镜头不计数）。`;
}
