// The gate before every tool call: review gates, the pause after a passed
// stage, the comic line's refusals, the pipeline's stage rules, the
// conversation's execution mode and the user's approval. It allows a call or
// blocks it with a reason the model reads.
import { runPipelineGates } from '@/pipeline/gates';
import type { PipelineMeta } from '@/pipeline/types';
import type { WorkPlan } from '@/records/workPlan';
import { isObject } from '@/shell/values';
import { errorText } from '@/pipeline/failures';
import { unpackRelayCall } from './relay';
import { AWAITING_STAGE_TOOLS, GENERATION_TOOLS, READ_TOOLS, needsApproval } from './toolSets';

export type ExecMode = 'full' | 'plan' | 'auto';

export interface GateInput {
  sessionId: string;
  toolName: string;
  args: unknown;
  execMode: ExecMode;
  pendingReviewStage?: string;
  pipelineAwaitingAdvance?: boolean;
  productType?: string;
  workPlan?: WorkPlan | null;
  pipelineMeta?: PipelineMeta | null;
  readSkillPaths?: readonly string[];
  requestApproval?: (sessionId: string, toolName: string, args: unknown) => Promise<boolean> | boolean;
  signal?: AbortSignal;
}

export type GateResult = undefined | { block: true; reason: string };

export const COMIC_REFUSALS: Readonly<Record<string, string>> = {
  export_jianying:
    '漫画产线不导出剪映草稿：本项目是漫画（webtoon），只产出静态页面、没有视频轨可编。页面图在出图时已落盘到 assets/第N话/分页画面/（按话内页号命名），无需再由你导出；你可以用 list_shots 查看每页的出图状态、确认还有哪些页没出图，缺页用 gen_shot_grid 或 batch_generate(scope=missing_grids) 补。把成品图导到指定目录的「导出图片」是 UI 侧操作，需要用户在软件里点生产区的「导出图片」按钮并自行选目录，Agent 无对应工具、也不必代做。',
  gen_shot_video: '漫画产线不生成视频：本项目是漫画（webtoon），只产出静态页面画面。请用 gen_shot_grid 生成页面，或 batch_generate(scope=missing_grids) 批量补画面缺口。',
  import_shots:
    '漫画产线不使用文本导入分页：分页只能用 write_shots / update_shot 结构化写入，纯文本承载不了分页结构（pageStructure / 气泡 / 阅读顺序 / 资产引用），已拒绝以保护现有分页。',
};
export const COMIC_BATCH_VIDEO = '漫画产线不批量生成视频：请改用 batch_generate(scope=missing_grids) 只补页面画面缺口。';

const block = (reason: string): GateResult => ({ block: true, reason });
const abortedText = (name: string) => `工具「${name}」执行已中止。`;

function productTypeOf(input: GateInput): string {
  if (typeof input.productType === 'string' && input.productType) return input.productType;
  const plan = input.workPlan as { productType?: unknown } | null | undefined;
  return typeof plan?.productType === 'string' ? plan.productType : '';
}

const pipelineActive = (meta: PipelineMeta | null | undefined): boolean => !!meta && meta.mode !== 'off' && meta.mode !== 'edit';

/** Waits for the user's answer; an abort during the wait counts as no. */
function askApproval(input: GateInput, name: string, args: unknown): Promise<boolean> {
  const { signal } = input;
  return new Promise<boolean>((resolve, reject) => {
    if (signal?.aborted) return resolve(false);
    const onAbort = (): void => resolve(false);
    signal?.addEventListener('abort', onAbort, { once: true });
    Promise.resolve()
      .then(() => input.requestApproval!(input.sessionId, name, args))
      .then(
        (yes) => resolve(yes === true),
        (e: unknown) => reject(e),
      )
      .finally(() => signal?.removeEventListener('abort', onAbort));
  });
}

export async function gateToolCall(input: GateInput): Promise<GateResult> {
  let name = input.toolName;
  let args = input.args;
  const relayed = unpackRelayCall(name, args);
  if (relayed) ({ name, args } = relayed);
  if (input.signal?.aborted) return block(abortedText(name));
  try {
    if (input.pendingReviewStage && GENERATION_TOOLS.includes(name)) {
      return block(`审核门「${input.pendingReviewStage}」未通过，需回炉复审后才能执行 ${name}。`);
    }
    if (input.pipelineAwaitingAdvance && !AWAITING_STAGE_TOOLS.includes(name)) {
      return block(`本阶段已通过审核，正在等待系统注入下一阶段指令，暂不继续执行「${name}」。`);
    }
    if (productTypeOf(input) === 'comic') {
      if (Object.hasOwn(COMIC_REFUSALS, name)) return block(COMIC_REFUSALS[name]!);
      const scope = isObject(args) ? args.scope : undefined;
      if (name === 'batch_generate' && (scope === 'missing_videos' || scope === 'all_media')) return block(COMIC_BATCH_VIDEO);
    }
    const meta = input.pipelineMeta;
    if (meta && meta.mode !== 'off') {
      // The stage's tool lists apply in every mode but "off"; the field, reading
      // and required-document rules only while the pipeline is active.
      runPipelineGates(meta, name, args, input.readSkillPaths ?? [], input.workPlan ?? null);
    }
    const approval = needsApproval(name);
    const mode: ExecMode = pipelineActive(meta) && !approval ? 'full' : input.execMode;
    if (mode === 'full' || READ_TOOLS.includes(name)) return undefined;
    if (mode === 'plan') return block(`当前为「只读 / 规划」模式，不执行「${name}」。如需动手，请把执行模式切到「自动」或「完全」。`);
    if (!approval) return undefined;
    if (!input.requestApproval) return block(`工具「${name}」需要审批，但当前没有可用的审批处理器。`);
    const yes = await askApproval(input, name, args);
    if (input.signal?.aborted) return block(abortedText(name));
    if (!yes) return block(`已拒绝执行「${name}」（可切换执行模式或重述需求）。`);
    return undefined;
  } catch (e) {
    return block(errorText(e));
  }
}
