// Writes one job's values into a copy of a workflow graph at its bindings.
// Every broken binding is collected so the user sees all of them at once.
import { asNode, deepCopy, type ApiGraph } from './graph';
import type { WorkflowBinding } from './recognizeWorkflow';

export interface InjectValues {
  positivePrompt?: string;
  negativePrompt?: string;
  seed?: number;
  imageName?: string;
  imageNames?: string[];
  videoNames?: string[];
  audioNames?: string[];
  configValues?: Array<{ nodeId: string; fieldName: string; value: unknown }>;
  duration?: { nodeId: string; fieldName: string; value: number };
}

export interface DurationBinding {
  nodeId: string;
  fieldName: string;
  role: string;
  fps?: number;
}

export class ComfyUIInjectError extends Error {
  readonly missingSlots: string[];
  constructor(missingSlots: string[]) {
    super(`工作流绑定已失效：${missingSlots.join('、')}。请到 ComfyUI 设置页重新绑定。`);
    this.name = 'ComfyUIInjectError';
    this.missingSlots = missingSlots;
  }
}

export function injectWorkflowValues(graph: ApiGraph, bindings: readonly WorkflowBinding[], values: InjectValues): ApiGraph {
  const copy = deepCopy(graph);
  const problems: string[] = [];
  const inputsOf = (id: string): Record<string, unknown> | null => asNode(copy[id])?.inputs ?? null;
  const write = (b: WorkflowBinding, value: unknown): void => {
    const inputs = inputsOf(b.nodeId);
    if (!inputs) problems.push(`${b.label}（节点 ${b.nodeId} 不存在）`);
    else if (!(b.fieldName in inputs)) problems.push(`${b.label}（节点 ${b.nodeId} 没有字段 ${b.fieldName}）`);
    else inputs[b.fieldName] = value;
  };
  const lists = {
    image: values.imageNames ?? (values.imageName !== undefined ? [values.imageName] : []),
    video: values.videoNames ?? [],
    audio: values.audioNames ?? [],
  };
  const counts = { image: 0, video: 0, audio: 0 };
  for (const b of bindings) {
    switch (b.paramType) {
      case 'positive_prompt':
        if (values.positivePrompt !== undefined) write(b, values.positivePrompt);
        break;
      case 'negative_prompt':
        if (values.negativePrompt !== undefined) write(b, values.negativePrompt);
        break;
      case 'seed':
        if (values.seed !== undefined) write(b, values.seed);
        break;
      case 'image':
      case 'video':
      case 'audio': {
        const n = counts[b.paramType]++;
        const name = lists[b.paramType][n];
        if (name !== undefined) write(b, name);
        break;
      }
      default:
        break;
    }
  }
  for (const c of values.configValues ?? []) {
    const inputs = inputsOf(c.nodeId);
    if (!inputs || !(c.fieldName in inputs)) problems.push(`配置项 ${c.fieldName}（节点 ${c.nodeId} 已不存在）`);
    else inputs[c.fieldName] = c.value;
  }
  if (values.duration) {
    const d = values.duration;
    const inputs = inputsOf(d.nodeId);
    if (!inputs || !(d.fieldName in inputs)) problems.push(`时长（节点 ${d.nodeId} 没有字段 ${d.fieldName}）`);
    else inputs[d.fieldName] = d.value;
  }
  if (problems.length) throw new ComfyUIInjectError(problems);
  return copy;
}

export function durationToInput(binding: { role: string; fps?: number }, seconds: number): number {
  if (binding.role === 'seconds') return seconds;
  const fps = binding.fps;
  if (typeof fps !== 'number' || !Number.isFinite(fps) || fps <= 0) {
    throw new Error('该工作流的时长按帧数计算，但没有设置帧率（fps）。请先在设置里填写帧率。');
  }
  return Math.round(seconds * fps);
}
