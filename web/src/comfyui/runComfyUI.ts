// One generation job on ComfyUI as the rest of the program asks for it: find
// the workflow and a server (a claimed cloud GPU first, else the least busy
// local instance), run it there and always release the job counters.
import { ComfyUIError } from './comfyClient';
import { readCredential } from './comfyuiStorage';
import { useComfyUIStore } from './comfyuiStore';
import { builtinWorkflowId } from './builtinWorkflows';
import { cloudRoute, type CloudClaim } from './cloudRoute';
import { executeComfyUI, type ComfyProgress, type MediaFile } from './executeComfyUI';
import type { ApiGraph } from './graph';

export interface RunComfyUIArgs {
  workflowId: string;
  values: { positivePrompt?: string; negativePrompt?: string; seed?: number };
  durationSeconds?: number;
  aspectRatio?: string;
  resolution?: string;
  mediaFiles?: readonly MediaFile[];
  signal?: AbortSignal;
  onProgress?: (p: ComfyProgress) => void;
}

const isAbort = (e: unknown): boolean =>
  (e instanceof ComfyUIError && e.kind === 'aborted') || (e instanceof Error && e.name === 'AbortError');

export async function runComfyUI(args: RunComfyUIArgs): Promise<string[]> {
  const store = useComfyUIStore();
  await store.ensureLoaded();
  const workflow =
    store.workflows.find((w) => w.id === builtinWorkflowId(args.workflowId)) ?? store.workflows.find((w) => w.id === args.workflowId);
  if (!workflow) throw new Error('所选 ComfyUI 工作流已不存在，请到「ComfyUI」设置页重新选择。');
  const completeness = store.bindingCompleteness(workflow.id);
  if (!completeness.ready) {
    throw new Error(`工作流「${workflow.name}」还差：${completeness.missing.join('、')}。请到「ComfyUI」设置页补齐绑定后再生成。`);
  }
  const text = await store.readWorkflowJson(workflow.id);
  if (text === null) throw new Error(`工作流「${workflow.name}」的文件读不到，可能已被外部删除，请重新导入。`);
  let apiJson: ApiGraph;
  try {
    apiJson = JSON.parse(text) as ApiGraph;
  } catch {
    throw new Error(`工作流「${workflow.name}」的文件已损坏，请重新导入。`);
  }

  const cloud = cloudRoute();
  let claim: CloudClaim | null = null;
  await cloud.ensureLoaded().catch(() => {});
  if (cloud.connected()) {
    args.onProgress?.({ phase: 'submit', message: '正在连接云卡' });
    try {
      claim = await cloud.claim(args.signal);
    } catch (e) {
      if (isAbort(e) || store.enabledInstances.length === 0) throw e;
    }
  }
  let instance = claim?.instance ?? (await store.pickInstance(args.signal));
  if (!instance && cloud.connected()) {
    await cloud.refresh(args.signal).catch(() => {});
    claim = await cloud.claim(args.signal).catch(() => null);
    instance = claim?.instance ?? (await store.pickInstance(args.signal));
  }
  if (!instance) {
    throw new Error(
      cloud.connected() && cloud.hasInstances()
        ? '云卡还没开机或还没拿到 ComfyUI 地址。请到「ComfyUI」设置里开一台，或等开机完成后再生成。'
        : '没有可用的 ComfyUI 实例：请到「ComfyUI」设置页添加实例并确认已启用。',
    );
  }
  const id = instance.id;
  if (!claim) store.markDispatched(id);
  let accepted = false;
  const onPromptAccepted = (): void => {
    if (accepted) return;
    accepted = true;
    store.acceptPrompt(id);
  };
  const panel = claim?.panel;
  try {
    if (panel) {
      // The cloud image's own panel first; it answers null to hand over to ComfyUI directly.
      const viaPanel = await panel.run({
        workflowId: args.workflowId,
        prompt: args.values.positivePrompt,
        durationSeconds: args.durationSeconds,
        aspectRatio: args.aspectRatio,
        resolution: args.resolution,
        mediaFiles: args.mediaFiles,
        signal: args.signal,
        onProgress: args.onProgress,
        onPromptAccepted,
        busy: store.slotState(id).submitted > 0,
      });
      if (viaPanel?.length) return viaPanel;
    }
    return await executeComfyUI({
      instance,
      credential: await readCredential(id),
      workflow,
      apiJson,
      values: args.values,
      durationSeconds: args.durationSeconds,
      aspectRatio: args.aspectRatio,
      resolution: args.resolution,
      mediaFiles: args.mediaFiles,
      signal: args.signal,
      onProgress: args.onProgress,
      gpu: panel ? await panel.gpu(args.signal) : claim?.gpu,
      onPromptAccepted,
      shouldInterrupt: () => {
        const slot = store.slotState(id);
        return slot.preparing + slot.submitted <= 1;
      },
    });
  } finally {
    store.markFinished(id, accepted ? 'submitted' : 'preparing');
    const left = store.slotState(id);
    if (panel && left.preparing + left.submitted === 0) void panel.free();
  }
}
