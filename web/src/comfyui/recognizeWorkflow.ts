// Checks an imported API-form graph and finds by tracing where the prompt,
// negative prompt, seed, reference image and outputs go, plus the inputs that
// name model files or hold secrets. Pure: no I/O.
import { asNode, graphOrder, isLink, nodeLabel, type ApiGraph, type GraphNode } from './graph';

export type BindingType =
  | 'positive_prompt'
  | 'negative_prompt'
  | 'seed'
  | 'image'
  | 'video'
  | 'audio'
  | 'output_image'
  | 'output_video';

export interface WorkflowBinding {
  paramType: BindingType;
  nodeId: string;
  fieldName: string;
  label: string;
  origin: 'trace' | 'manual';
}

export interface WorkflowConfigItem {
  nodeId: string;
  fieldName: string;
  label: string;
  kind: 'enum' | 'secret';
  originalValue: string;
  folder?: string;
  value?: string;
}

export interface TextCandidate {
  nodeId: string;
  fieldName: string;
  label: string;
}

export interface Recognition {
  bindings: WorkflowBinding[];
  configFields: WorkflowConfigItem[];
  missing: string[];
  textCandidates: TextCandidate[];
}

export const EDITOR_FORMAT_TEXT =
  '这是 ComfyUI 界面版工作流，软件需要 API 版本。请在 ComfyUI 里点左上角图标，选择「导出（API）」后再导入。';

/** Model-file inputs and the folder each is listed under. */
export const MODEL_INPUT_FOLDER: Readonly<Record<string, string>> = {
  ckpt_name: 'checkpoints',
  lora_name: 'loras',
  vae_name: 'vae',
  clip_name: 'clip',
  clip_name1: 'clip',
  clip_name2: 'clip',
  unet_name: 'unet',
  control_net_name: 'controlnet',
  model_name: 'upscale_models',
};

const ENCODER_TEXT_FIELDS = ['text', 'text_g', 'text_l', 'clip_l', 't5xxl'];
const PLAIN_TEXT_FIELDS = ['text', 'value', 'prompt', 'string', 'positive', 'negative'];
const PREFERRED_TRACE_INPUTS = ['prompt', 'conditioning', 'conditioning_1', 'conditioning_to', 'guider', 'positive', 'negative', 'text', 'value'];
const MAX_TRACE_DEPTH = 32;
const SECRET_NAME = /api[_-]?key|token|secret|password/i;

export type CheckResult = { ok: true; apiJson: ApiGraph } | { ok: false; message: string };

export function checkWorkflowApiJson(text: string): CheckResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, message: '文件不是合法 JSON，请确认没有损坏。' };
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ok: false, message: '工作流应是 JSON 对象。' };
  const obj = value as Record<string, unknown>;
  if (Array.isArray(obj.nodes) || 'last_node_id' in obj || 'last_link_id' in obj) return { ok: false, message: EDITOR_FORMAT_TEXT };
  const keys = Object.keys(obj);
  if (keys.length === 0) return { ok: false, message: '工作流是空的，没有任何节点。' };
  if (!keys.some((k) => asNode(obj[k]))) return { ok: false, message: `没有识别到任何 ComfyUI 节点。${EDITOR_FORMAT_TEXT}` };
  return { ok: true, apiJson: obj };
}

export function textFieldOf(node: GraphNode): string | null {
  if (node.class_type.includes('TextEncode')) {
    for (const f of ENCODER_TEXT_FIELDS) {
      const v = node.inputs[f];
      if (typeof v === 'string' || isLink(v)) return f;
    }
    return null;
  }
  for (const f of PLAIN_TEXT_FIELDS) if (typeof node.inputs[f] === 'string') return f;
  return null;
}

export function isSampler(classType: string): boolean {
  return (
    classType.includes('KSampler') ||
    classType === 'BasicGuider' ||
    classType === 'SamplerCustom' ||
    classType === 'SamplerCustomAdvanced'
  );
}

function isPassThrough(c: string): boolean {
  return (
    c === 'FluxGuidance' ||
    c === 'CFGGuider' ||
    c.startsWith('Conditioning') ||
    c.startsWith('ControlNet') ||
    c.includes('ControlNetApply') ||
    c.endsWith('Combine') ||
    c.endsWith('SetArea') ||
    c.endsWith('SetTimestepRange')
  );
}

interface TextSlot {
  nodeId: string;
  fieldName: string;
}

function traceText(
  graph: ApiGraph,
  order: string[],
  value: unknown,
  polarity: 'positive' | 'negative',
  visited: Set<string>,
  depth: number,
): TextSlot | null {
  if (depth > MAX_TRACE_DEPTH || !isLink(value)) return null;
  const id = value[0];
  if (visited.has(id)) return null;
  visited.add(id);
  const node = asNode(graph[id]);
  if (!node) return null;
  const field = textFieldOf(node);
  if (field) return { nodeId: id, fieldName: field };
  const follow = (name: string): TextSlot | null => {
    const v = node.inputs[name];
    return isLink(v) ? traceText(graph, order, v, polarity, visited, depth + 1) : null;
  };
  if (isPassThrough(node.class_type)) {
    for (const name of [polarity, 'conditioning', 'conditioning_1', 'conditioning_to']) {
      const found = follow(name);
      if (found) return found;
    }
    return null;
  }
  for (const name of PREFERRED_TRACE_INPUTS) {
    const found = follow(name);
    if (found) return found;
  }
  for (const name of Object.keys(node.inputs)) {
    if (PREFERRED_TRACE_INPUTS.includes(name)) continue;
    const found = follow(name);
    if (found) return found;
  }
  return null;
}

function labelAt(graph: ApiGraph, nodeId: string, fallback: string): string {
  const node = asNode(graph[nodeId]);
  return node ? nodeLabel(node, fallback) : fallback;
}

export function recognizeWorkflow(graph: ApiGraph): Recognition {
  const order = graphOrder(graph);
  const nodes = order.map((id) => [id, asNode(graph[id])] as const).filter((e): e is readonly [string, GraphNode] => e[1] !== null);
  const bindings: WorkflowBinding[] = [];
  const bind = (paramType: BindingType, nodeId: string, fieldName: string, fallback: string): void => {
    bindings.push({ paramType, nodeId, fieldName, label: labelAt(graph, nodeId, fallback), origin: 'trace' });
  };
  let positive: TextSlot | null = null;
  let negative: TextSlot | null = null;
  let seedFound = false;
  let anySampler = false;
  let samplerHasNegative = false;
  for (const [id, node] of nodes) {
    if (!isSampler(node.class_type)) continue;
    anySampler = true;
    if ('negative' in node.inputs) samplerHasNegative = true;
    if (!positive) {
      for (const name of ['positive', 'conditioning', 'guider']) {
        if (!(name in node.inputs)) continue;
        positive = traceText(graph, order, node.inputs[name], 'positive', new Set(), 0);
        if (positive) {
          bind('positive_prompt', positive.nodeId, positive.fieldName, '正向提示词');
          break;
        }
      }
    }
    if (!negative && 'negative' in node.inputs) {
      const found = traceText(graph, order, node.inputs.negative, 'negative', new Set(), 0);
      if (found && !(positive && found.nodeId === positive.nodeId && found.fieldName === positive.fieldName)) {
        negative = found;
        bind('negative_prompt', found.nodeId, found.fieldName, '反向提示词');
      }
    }
    if (!seedFound) {
      const seedField = ['seed', 'noise_seed'].find((f) => typeof node.inputs[f] === 'number');
      if (seedField) {
        seedFound = true;
        bind('seed', id, seedField, '随机种');
      }
    }
  }
  const loadImages = nodes.filter(([, n]) => n.class_type === 'LoadImage');
  const onlyLoader = loadImages.length === 1 ? loadImages[0] : undefined;
  if (onlyLoader) bind('image', onlyLoader[0], 'image', '参考图');
  const imageOut = nodes.find(([, n]) => n.class_type === 'SaveImage' || n.class_type === 'PreviewImage');
  if (imageOut) bind('output_image', imageOut[0], '', '图片输出');
  const videoOut = nodes.find(
    ([, n]) => n.class_type === 'VHS_VideoCombine' || n.class_type === 'SaveVideo' || n.class_type.startsWith('SaveAnimated'),
  );
  if (videoOut) bind('output_video', videoOut[0], '', '视频输出');

  const missing: string[] = [];
  if (!positive) missing.push('正向提示词');
  if (!negative && samplerHasNegative) missing.push('反向提示词');
  if (!imageOut && !videoOut) missing.push('输出节点');
  if (!anySampler) missing.push('采样器（可能是纯图像处理工作流，请手工绑定）');
  if (loadImages.length > 1) missing.push(`参考图（发现 ${loadImages.length} 个图片输入，请指认哪个是参考图）`);

  const configFields: WorkflowConfigItem[] = [];
  const textCandidates: TextCandidate[] = [];
  for (const [id, node] of nodes) {
    for (const [field, value] of Object.entries(node.inputs)) {
      if (typeof value !== 'string') continue;
      const label = `${nodeLabel(node, node.class_type)} · ${field}`;
      const folder = MODEL_INPUT_FOLDER[field];
      if (folder) configFields.push({ nodeId: id, fieldName: field, label, kind: 'enum', originalValue: value, folder });
      else if (SECRET_NAME.test(field)) configFields.push({ nodeId: id, fieldName: field, label, kind: 'secret', originalValue: value });
    }
    const textField = textFieldOf(node);
    if (textField) textCandidates.push({ nodeId: id, fieldName: textField, label: nodeLabel(node, node.class_type) });
  }
  return { bindings, configFields, missing, textCandidates };
}
