// The two workflows that come with the program. Their records are rebuilt
// from the graphs at every load so users always run the current versions.
import { recognizeWorkflow } from './recognizeWorkflow';
import { saveWorkflowApiJson, saveWorkflows, type ComfyUIWorkflow, type MediaLimits } from './comfyuiStorage';
import type { DurationBinding } from './injectWorkflow';
import type { ApiGraph } from './graph';
import u17Graph from './u17-omni-ref.json';
import u06Graph from './u06-multi-ref.json';

export const U17_ID = 'u17-omni-ref';
export const U06_ID = 'u06-multi-ref';
/** The older id of the U17 workflow. */
export const U07_ALIAS = 'u07-omni-ref';
export const U17_NAME = 'U17 H3 9图3音1视-高清';
export const U06_NAME = 'U06 H3 9图3音-极速';
export const U17_LIMITS: Readonly<MediaLimits> = { image: 9, video: 1, audio: 3 };
export const U06_LIMITS: Readonly<MediaLimits> = { image: 9, video: 0, audio: 3 };
const DURATION: Readonly<DurationBinding> = { nodeId: '132', fieldName: 'value', role: 'seconds' };

export interface BuiltinWorkflow {
  id: string;
  name: string;
  mediaLimits: Readonly<MediaLimits>;
  graph: ApiGraph;
}

export const BUILTIN_WORKFLOWS: readonly BuiltinWorkflow[] = [
  { id: U17_ID, name: U17_NAME, mediaLimits: U17_LIMITS, graph: u17Graph as ApiGraph },
  { id: U06_ID, name: U06_NAME, mediaLimits: U06_LIMITS, graph: u06Graph as ApiGraph },
];

export function builtinWorkflowId(id: string): string {
  return id === U07_ALIAS ? U17_ID : id;
}

export async function reconcileBuiltinWorkflows(stored: readonly ComfyUIWorkflow[]): Promise<ComfyUIWorkflow[]> {
  const byId = new Map(stored.map((w) => [w.id, w]));
  const builtins: ComfyUIWorkflow[] = [];
  for (const b of BUILTIN_WORKFLOWS) {
    const recognition = recognizeWorkflow(b.graph);
    builtins.push({
      ...(byId.get(b.id) ?? {}),
      id: b.id,
      name: b.name,
      kind: 'video',
      builtin: true,
      mediaLimits: { ...b.mediaLimits },
      duration: { ...DURATION },
      bindings: recognition.bindings,
      configFields: recognition.configFields,
    });
    // A failed write leaves the previous graph file; the list still loads.
    await saveWorkflowApiJson(b.id, JSON.stringify(b.graph)).catch(() => {});
  }
  const skip = new Set([U17_ID, U06_ID, U07_ALIAS]);
  const result = [...builtins, ...stored.filter((w) => !skip.has(w.id))];
  await saveWorkflows(result).catch(() => {});
  return result;
}
