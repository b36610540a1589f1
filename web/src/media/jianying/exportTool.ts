// The agent tool export_jianying: checks the open work's media first and
// answers a blocked result with a next step instead of exporting a fragment,
// then runs the shot export or the narration export.
import { Type } from 'typebox';
import { invoke } from '@/host';
import type { AgentTool } from '@/pipeline/toolContract';
import { recoverableResult, toolText } from '@/pipeline/failures';
import { getRuntimeConfig } from '@/shell/runtimeConfig';
import { showToast } from '@/shell/toasts';
import type { ProjectRecord, Shot } from '@/records/projectRecord';
import { exportShotsToJianying, shotsToExport, type ExportWork, type ProgressCallback } from './draftBuilder';
import { exportNarrationToJianying, type NarrationExportResult } from './narrationExport';
import { planOf } from '@/records/workPlan';

export const EXPORT_TOOL_DESCRIPTION =
  '把当前项目按镜头顺序导出为剪映草稿（视频 / 分镜图，画布跟随素材尺寸，音画同步）。导出后在剪映「草稿」里即可打开继续剪辑。建议在分镜出图出片完成后调用。导出前会比对「总镜数 vs 有媒体的镜数」：缺口过半会先拦住报缺口，不会静默把残片当整片导出。解说模式走专用导出：时间轴听字幕（每镜占位=本镜时间窗）、视频贴轴对齐且原声静音、原 SRT 按绝对时间写字幕轨；立项导入过配音音频时会原速铺音频轨（不改速）。镜头短于目标窗时自动延长补齐（优先倒放填充保持原速），长于目标窗时变速对齐；变速不设限速带、不做任何告警，对齐优先。缺任何一镜媒体会直接阻断（不支持 allowPartial）。';
export const NO_DRAFT_ROOT_TEXT = '未找到剪映草稿目录，请在「设置」里指定「剪映草稿目录」后重试';
export const NO_OPEN_WORK_TEXT = '当前没有打开的项目';

export interface ExportToolContext {
  getProject(): ProjectRecord | null | undefined;
  /** The configured draft root, trimmed; empty when unset. */
  draftRoot(): string;
  imageDurSec?: number;
  tip?(text: string): void;
  shotExport?: typeof exportShotsToJianying;
  narrationExport?: typeof exportNarrationToJianying;
}

const hasMedia = (s: Shot): boolean => !!(s.videoKey || s.videoUrl || s.gridKey);

async function draftRootOf(ctx: ExportToolContext): Promise<string> {
  const set = ctx.draftRoot().trim();
  if (set) return set;
  const found = await invoke('jy_detect_draft_root').catch(() => null);
  if (!found) throw new Error(NO_DRAFT_ROOT_TEXT);
  return found;
}

const counts = (totalShots: number, exportedShots: number, missingShots: number) => ({ totalShots, exportedShots, missingShots });

function narrationText(work: ProjectRecord, r: NarrationExportResult): string {
  let text = `已导出解说剪映草稿：${r.usedShots} 镜 · 字幕轨 ${r.subtitleCues} 条 cue`;
  if (r.audio.included && r.audio.durationMs) text += ` · 配音音频 ${(r.audio.durationMs / 1000).toFixed(2)}s 原速铺轨`;
  text += ` · 时间轴 ${(r.timelineUs / 1_000_000).toFixed(2)}s（字幕窗对齐 + 视频原声静音 + 音频不改速）→ ${r.draftDir}\n在剪映「草稿」里即可看到「${work.name}」。`;
  if (r.audio.warnings.length > 0) text += '\n⚠ ' + r.audio.warnings.join('；');
  return text;
}

export function createExportJianyingTool(ctx: ExportToolContext): AgentTool {
  const shotExport = ctx.shotExport ?? exportShotsToJianying;
  const narrationExport = ctx.narrationExport ?? exportNarrationToJianying;
  const progress =
    (prefix: string): ProgressCallback =>
    (p) =>
      ctx.tip?.(`${prefix} ${p.done}/${p.total}｜${p.current}`);
  return {
    name: 'export_jianying',
    label: '导出剪映',
    description: EXPORT_TOOL_DESCRIPTION,
    parameters: Type.Object({
      allowPartial: Type.Optional(
        Type.Boolean({
          description:
            'true=明知媒体缺口很大也照样导出已有部分（成片会缺镜）。默认 false：有媒体的镜头不足总数一半时先拦住并报缺口，避免把「只有几镜有画面」的草稿当整片交付。',
        }),
      ),
      episodeId: Type.Optional(
        Type.String({ description: '按集导出：只导这一集的分镜（草稿名自动带集号）。不传则导出整个项目。列表分镜时每镜带 episodeId，可直接用。' }),
      ),
    }),
    async execute(_id, params) {
      const work = ctx.getProject();
      if (!work) throw new Error(NO_OPEN_WORK_TEXT);
      const episodeId = typeof params.episodeId === 'string' ? params.episodeId.trim() : '';
      const plan = planOf(work) ?? {};
      if (plan.sourceKind === 'narration') {
        if (episodeId) {
          return recoverableResult(
            '解说模式没有分集概念，不能按集导出。请不传 episodeId 重新调用（导出整片）。',
            'validation_blocked',
            'export_narration_no_episodes',
            '去掉 episodeId 参数重试',
          );
        }
        if (work.shots.length === 0) {
          return recoverableResult(
            '解说项目还没有镜头：请先回立项书接入字幕文件，由软件生成镜头时间窗。',
            'resource_empty',
            'export_no_shots',
            '回立项书接入 .srt / .vtt 字幕',
            counts(0, 0, 0),
          );
        }
        const missing = work.shots.filter((s) => !hasMedia(s));
        if (missing.length > 0) {
          const n = work.shots.length;
          const ids = missing.slice(0, 8).map((s) => s.index).join('、') + (missing.length > 8 ? '…' : '');
          return recoverableResult(
            `解说导出需要全部 ${n} 镜都有视频 / 分镜图，当前 ${missing.length} 镜缺媒体（镜号 ${ids}）。解说旁白是绝对时间轴，缺镜会整体前移，不能用 allowPartial 跳过；请先补齐媒体再导出。`,
            'resource_empty',
            'export_narration_media_incomplete',
            '用 batch_generate(scope=all_media) 或逐镜补齐媒体后重新导出',
            counts(n, 0, missing.length),
          );
        }
        const draftRoot = await draftRootOf(ctx);
        const r = await narrationExport(work as unknown as ExportWork, { draftRoot, draftName: work.name || '解说' }, progress('导出解说剪映'));
        return toolText(narrationText(work, r), {
          draftDir: r.draftDir,
          usedShots: r.usedShots,
          timelineUs: r.timelineUs,
          draftDurationUs: r.draftDurationUs,
          subtitleCues: r.subtitleCues,
          audio: r.audio,
        });
      }

      const shots = shotsToExport(work as unknown as ExportWork, episodeId);
      const c = shots.length;
      if (c === 0) {
        return episodeId
          ? recoverableResult('该集没有分镜可导出，已跳过（未产生草稿目录）。', 'resource_empty', 'export_no_shots', '检查 episodeId 是否拼写正确，或改为不传 episodeId 导出整个项目', counts(0, 0, 0))
          : recoverableResult('当前项目共 0 镜，其中 0 镜有媒体，无可导出内容；已跳过导出，未产生草稿目录。', 'resource_empty', 'export_no_shots', '先创建分镜并完成出图 / 出片，再重新导出', counts(0, 0, 0));
      }
      const l = shots.filter(hasMedia).length;
      if (l === 0) {
        return recoverableResult(
          `当前项目 ${c} 个镜头全都没有视频 / 分镜图产物，没有素材可进草稿，已跳过导出（未产生任何草稿目录）。这不是故障：先出图出片再导出。`,
          'resource_empty',
          'export_no_media',
          '先用 batch_generate(scope=all_media) 或 gen_shot_grid / gen_shot_video 补齐媒体，再重新导出',
          counts(c, 0, c),
        );
      }
      if (params.allowPartial !== true && l / c < 0.5) {
        return recoverableResult(
          `媒体缺口过大，已拦住导出：${c} 个镜头里只有 ${l}/${c} 有视频 / 分镜图，其余 ${c - l} 镜无媒体。\n现在导出只会得到 ${l} 镜的残片，但剪映里看不出缺了哪些，容易被当成整片。\n下一步二选一：① 先补缺口——batch_generate(scope=all_media) 批量补，或用 list_shots 找出无图无片的镜逐个 gen_shot_grid / gen_shot_video；\n② 确实只要已有部分——重新调用 export_jianying 并传 allowPartial=true，导出文案会写明「仅导出 ${l}/${c} 镜」。`,
          'validation_blocked',
          'export_media_incomplete',
          '先补齐媒体缺口（batch_generate scope=all_media）；只要已有部分则传 allowPartial=true 重试',
          counts(c, l, c - l),
        );
      }
      const draftRoot = await draftRootOf(ctx);
      const episode = episodeId ? (work.episodes ?? []).find((e) => e.id === episodeId) : undefined;
      const draftName = (work.name || '漫剧') + (episode ? `_第${episode.index}集` : '');
      const r = await shotExport(
        work as unknown as ExportWork,
        { draftRoot, draftName, imageDurSec: ctx.imageDurSec ?? 5, ...(episodeId ? { episodeId } : {}) },
        progress('导出剪映'),
      );
      const m = r.usedShots;
      const h = Math.max(0, c - m);
      let text =
        h > 0
          ? `已导出剪映草稿：仅导出 ${m}/${c} 镜，其余 ${h} 镜无媒体未进草稿 → ${r.draftDir}`
          : `已导出剪映草稿：全部 ${c} 个镜头 → ${r.draftDir}`;
      text += `\n在剪映「草稿」里即可看到「${work.name}」并继续剪辑。`;
      if (h > 0) text += `\n草稿里只有这 ${m} 镜，时间轴不是完整成片。补齐后重新导出会覆盖同名草稿。`;
      return toolText(text, { draftDir: r.draftDir, usedShots: m, totalShots: c, exportedShots: m, missingShots: h });
    },
  };
}

/** The tool as the chat agent's tool set gets it: the configured draft root, 5 s stills, progress as toasts. */
export function configuredExportJianyingTool(getProject: () => ProjectRecord | null | undefined): AgentTool {
  return createExportJianyingTool({
    getProject,
    draftRoot: () => (getRuntimeConfig().jianyingDraftRoot ?? '').trim(),
    imageDurSec: 5,
    tip: (text) => void showToast(text, 'info'),
  });
}
