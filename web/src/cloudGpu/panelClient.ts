// The client of the management panel that the default cloud image runs on its
// second service port: it starts ComfyUI, reports the GPU, frees memory and
// runs its own tested copies of the U17 and U06 workflows, filled with a
// job's values. The panel has no authentication of its own (its design), so
// no credential is ever sent to it.
import { abortableSleep } from '@/shell/util';
import { abortedError, checkAborted, comfyRequest, ComfyUIError, normalizeComfyAddress, withSignal, type ComfyResponse } from '@/comfyui/comfyClient';
import type { ComfyUIInstance } from '@/comfyui/comfyuiStorage';
import { collectOutputs, type ComfyProgress, type MediaFile } from '@/comfyui/executeComfyUI';
import { asNode, deepCopy, graphOrder, nodeTitle, type ApiGraph } from '@/comfyui/graph';
import { ASPECT_LABELS, classifyGpu, presetSize, RESOLUTION_PRESETS, type GpuContext } from '@/comfyui/resolveModels';
import { findReferenceSlots } from '@/comfyui/rewireReferences';
import type { CloudGpuInstance } from './autodlClient';
import { bytesToBase64, parseBase64 } from '@/host';

export type PanelFamily = 'U17' | 'U06';

export const OUTPUT_CLASSES = ['SaveVideo', 'SaveImage', 'VHS_VideoCombine', 'PreviewVideo', 'PreviewImage'];
const START_LIMIT_MS = 180_000;
const START_POLL_MS = 3_000;
const U06_LORA = 'minimax/minimax_h3_fl2v_turbo_8step_v1.0_comfyui_bf16.safetensors';
const RESULT_FILE = /\.(mp4|webm|mkv|mov|png|jpg|jpeg|webp|gif|mp3|wav|flac)$/i;
const VIDEO_FILE = /\.(mp4|webm|mkv|mov)$/i;

type Progress = (p: ComfyProgress) => void;

/** The panel of an instance: its cloud machine's 6008 service, or its own address on 6008. */
export function resolvePanelAddress(instance: ComfyUIInstance, cloud: readonly CloudGpuInstance[]): string {
  if (instance.autodlUuid) {
    const machine = cloud.find((c) => c.uuid === instance.autodlUuid);
    return machine?.service6008 ? normalizeComfyAddress(machine.service6008) : '';
  }
  return instance.autodlServicePort === 6008 ? instance.address : '';
}

/** The panel's workflow family of a job's workflow id, or null when the panel path does not apply. */
export function workflowFamily(workflowId: string): PanelFamily | null {
  const id = workflowId.trim();
  if (id === 'u17-omni-ref' || id === 'u07-omni-ref') return 'U17';
  if (id === 'u06-multi-ref') return 'U06';
  const key = id.replace(/[\s_-]/g, '').toUpperCase();
  if (key.startsWith('U17') || key.startsWith('U07') || key === 'U7') return 'U17';
  if (key.startsWith('U06') || key === 'U6') return 'U06';
  return null;
}

// ---- requests ---------------------------------------------------------

function pause(ms: number, signal?: AbortSignal): Promise<void> {
  return abortableSleep(ms, signal, abortedError);
}

async function panelRaw(panel: string, path: string, init: { method?: string; headers?: Record<string, string>; body?: string | Uint8Array }, signal?: AbortSignal): Promise<ComfyResponse> {
  return withSignal(comfyRequest(panel, path, init, signal), signal);
}

/** One JSON request; a non-2xx answer fails with the panel's own text. */
export async function panelJson(panel: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Record<string, unknown>> {
  const init = body === undefined ? {} : { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) };
  const response = await panelRaw(panel, path, init, signal);
  let parsed: unknown = null;
  try {
    const text = response.text();
    parsed = text.trim() ? (JSON.parse(text) as unknown) : null;
  } catch {
    parsed = null;
  }
  const obj = parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  if (!response.ok) {
    const text = [obj.error, obj.msg, obj.message].find((v) => typeof v === 'string' && v.trim()) as string | undefined;
    throw new ComfyUIError('http', text ?? `面板请求失败（HTTP ${response.status}）`, response.status);
  }
  return obj;
}

const isAborted = (e: unknown): boolean => e instanceof ComfyUIError && e.kind === 'aborted';

async function tryJson(panel: string, path: string, signal?: AbortSignal): Promise<Record<string, unknown> | null> {
  try {
    return await panelJson(panel, path, undefined, signal);
  } catch (e) {
    if (isAborted(e)) throw e;
    return null;
  }
}

// ---- ComfyUI on the panel ---------------------------------------------

export async function ensurePanelComfyRunning(panel: string, signal?: AbortSignal, onProgress?: Progress): Promise<void> {
  const health = await tryJson(panel, '/api/health', signal);
  if (health && 'status' in health && health.status !== 'ok') throw new ComfyUIError('unreachable', '镜像面板未启动');
  const info = await tryJson(panel, '/api/gpu/info', signal);
  if (info?.hasGPU === false) throw new ComfyUIError('http', '当前是无卡模式，请先按 GPU 规格开机');
  const running = async (): Promise<boolean> => (await tryJson(panel, '/api/comfy/status', signal))?.running === true;
  if (await running()) return;
  onProgress?.({ phase: 'submit', message: '正在启动 ComfyUI' });
  await panelJson(panel, '/api/comfy/start', { useProxy: true, proxyType: 'network_turbo', pluginSeries: ['U'] }, signal);
  const startedAt = Date.now();
  while (Date.now() - startedAt < START_LIMIT_MS) {
    checkAborted(signal);
    if (await running()) return;
    await pause(START_POLL_MS, signal);
  }
  throw new ComfyUIError('unreachable', 'ComfyUI 启动超时');
}

export async function panelFree(panel: string, signal?: AbortSignal): Promise<void> {
  try {
    await panelJson(panel, '/api/comfy/proxy/free', { unload_models: true, free_memory: true }, signal);
  } catch {
    // Freeing memory is a courtesy to the next job.
  }
}

// ---- the panel's workflow ---------------------------------------------

interface PanelWorkflow {
  id?: unknown;
  name?: unknown;
}

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The best panel workflow of a family, by id (else name); null when none matches. */
export function choosePanelWorkflow(family: PanelFamily, list: readonly PanelWorkflow[]): string | null {
  const pattern = family === 'U17' ? /^U0?17(?!\d)/ : /^U0?6(?!\d)/;
  let best: { answer: string; score: number } | null = null;
  for (const w of list) {
    const id = trimmed(w.id);
    const name = trimmed(w.name);
    const key = (id || name).replace(/\.json$/i, '').replace(/[\s_]/g, '').toUpperCase();
    if (!pattern.test(key)) continue;
    const text = `${id} ${name}`;
    let score = 1;
    if (family === 'U17') {
      if (/9图|全能|omni|api/i.test(text)) score += 2;
    } else {
      score += text.includes('9图3音') ? 3 : text.includes('9图') ? 1 : 0;
      if (text.includes('音频')) score += 1;
      if (/light|极速|api/i.test(text)) score += 1;
    }
    if (!best || score > best.score) best = { answer: id || name, score };
  }
  return best?.answer ?? null;
}

export interface TemplateSlots {
  prompt?: string;
  duration?: string;
  aspect?: string;
  megapixels?: string;
  width?: string;
  height?: string;
  images: string[];
  videos: string[];
  audios: string[];
}

const literal = (v: unknown): boolean => v !== undefined && v !== null && !Array.isArray(v);

/** Where a job's values go in the panel's template ("node:input" each). */
export function findTemplateSlots(graph: ApiGraph): TemplateSlots {
  const ref = findReferenceSlots(graph);
  const slots: TemplateSlots = { images: [...ref.images], videos: [...ref.videos], audios: [...ref.audios] };
  const used = new Set([...ref.images, ...ref.videos, ...ref.audios].map((s) => s.split(':')[0]));
  for (const id of graphOrder(graph)) {
    const node = asNode(graph[id]);
    if (!node) continue;
    const inputs = node.inputs;
    const cls = node.class_type;
    const words = `${nodeTitle(node)} ${cls}`.toLowerCase();
    if (cls === 'LoadImage' && literal(inputs.image)) {
      if (!used.has(id)) slots.images.push(`${id}:image`);
    } else if ((cls === 'VHS_LoadVideo' || cls === 'LoadVideo' || cls === 'VHS_LoadVideoPath') && (literal(inputs.video) || literal(inputs.file))) {
      if (!used.has(id)) slots.videos.push(`${id}:${literal(inputs.video) ? 'video' : 'file'}`);
    } else if (cls === 'LoadAudio' && literal(inputs.audio)) {
      if (!used.has(id)) slots.audios.push(`${id}:audio`);
    } else if (cls === 'ResolutionSelector') {
      if ('aspect_ratio' in inputs) slots.aspect = `${id}:aspect_ratio`;
      if ('megapixels' in inputs) slots.megapixels = `${id}:megapixels`;
    } else if (cls === 'WJILatentPreset') {
      if ('自定义宽' in inputs) slots.width = `${id}:自定义宽`;
      if ('自定义高' in inputs) slots.height = `${id}:自定义高`;
    } else if (cls === 'PrimitiveFloat' && (words.includes('duration') || words.includes('时长')) && !words.includes('放大')) {
      slots.duration = `${id}:value`;
    } else if (!slots.prompt && !words.includes('negative') && !words.includes('反向')) {
      const field = ['text', 'value', 'prompt'].find((k) => typeof inputs[k] === 'string');
      if (field) slots.prompt = `${id}:${field}`;
    }
  }
  return slots;
}

function setSlot(graph: ApiGraph, slot: string | undefined, value: unknown): void {
  if (!slot || value === undefined) return;
  const at = slot.indexOf(':');
  const node = asNode(graph[slot.slice(0, at)]);
  if (node) node.inputs[slot.slice(at + 1)] = value;
}

const UPLOAD_EXT: Readonly<Record<string, string>> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp' };
const DATA_URI = /^data:([^;,]+);base64,(.*)$/is;

/** A reference's upload name, unique to the job (its client id), so jobs on one panel never share a file. */
export function panelUploadName(clientId: string, type: MediaFile['type'], index: number, dataUri: string): string {
  if (type === 'video') return `${clientId}-video-${index}.mp4`;
  if (type === 'audio') return `${clientId}-audio-${index}.wav`;
  const media = (DATA_URI.exec(dataUri)?.[1] ?? '').toLowerCase();
  return `${clientId}-image-${index}.${UPLOAD_EXT[media] ?? 'png'}`;
}

function randomTail(n: number): string {
  let s = '';
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

async function uploadToPanel(panel: string, file: MediaFile, fileName: string, signal?: AbortSignal): Promise<string> {
  const m = DATA_URI.exec(file.dataUri);
  if (!m) throw new ComfyUIError('malformed', '参考素材不是合法的 Data URI');
  const bytes = parseBase64(m[2] ?? '');
  const boundary = `----KSPVPanel${Date.now().toString(36)}${randomTail(6)}`;
  const enc = new TextEncoder();
  const head = enc.encode(
    `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\nContent-Type: ${m[1]}\r\n\r\n`,
  );
  const tail = enc.encode(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="overwrite"\r\n\r\ntrue\r\n--${boundary}--\r\n`);
  const body = new Uint8Array(head.length + bytes.length + tail.length);
  body.set(head, 0);
  body.set(bytes, head.length);
  body.set(tail, head.length + bytes.length);
  const response = await panelRaw(panel, '/api/comfy/upload/file', { method: 'POST', headers: { 'content-type': `multipart/form-data; boundary=${boundary}` }, body }, signal);
  if (!response.ok) throw new ComfyUIError('http', `参考素材上传失败（HTTP ${response.status}）`, response.status);
  let answer: { name?: unknown; subfolder?: unknown } = {};
  try {
    answer = JSON.parse(response.text()) as typeof answer;
  } catch {
    answer = {};
  }
  if (typeof answer.name !== 'string' || !answer.name) throw new ComfyUIError('malformed', '参考素材上传成功但未返回文件名');
  return typeof answer.subfolder === 'string' && answer.subfolder ? `${answer.subfolder}/${answer.name}` : answer.name;
}

/** The panel's own media sniffing: only PNG, JPEG, MP4 and WebM. */
export function sniffPanelMedia(bytes: Uint8Array, video: boolean): string {
  const at = (i: number): number => bytes[i] ?? -1;
  if (at(0) === 0x89 && at(1) === 0x50 && at(2) === 0x4e && at(3) === 0x47) return 'image/png';
  if (at(0) === 0xff && at(1) === 0xd8 && at(2) === 0xff) return 'image/jpeg';
  if (at(4) === 0x66 && at(5) === 0x74 && at(6) === 0x79 && at(7) === 0x70) return 'video/mp4';
  if (at(0) === 0x1a && at(1) === 0x45 && at(2) === 0xdf && at(3) === 0xa3) return 'video/webm';
  return video ? 'video/mp4' : 'image/png';
}

interface PanelResult {
  type?: unknown;
  url?: unknown;
  filename?: unknown;
}

/** The URL with its fragment and with its query, then without the query: an extension may sit in either. */
function urlForms(url: string): string[] {
  const whole = url.split('#')[0] ?? '';
  return [whole, whole.split('?')[0] ?? ''];
}

function usable(r: PanelResult): boolean {
  if (typeof r.url !== 'string' || !r.url) return false;
  if (r.type === 'video' || r.type === 'image' || r.type === 'audio') return true;
  return urlForms(r.url).some((u) => RESULT_FILE.test(u)) || (typeof r.filename === 'string' && RESULT_FILE.test(r.filename));
}

function pathOf(url: string): string {
  if (/^http/i.test(url)) {
    try {
      const u = new URL(url);
      return `${u.pathname}${u.search}`;
    } catch {
      return url;
    }
  }
  return url.startsWith('/') ? url : `/${url}`;
}

async function download(panel: string, r: PanelResult, signal?: AbortSignal): Promise<string> {
  const url = String(r.url);
  const response = await panelRaw(panel, pathOf(url), {}, signal);
  if (!response.ok) throw new ComfyUIError('http', `产物下载失败（HTTP ${response.status}）`, response.status);
  const video = r.type === 'video' || urlForms(url).some((u) => VIDEO_FILE.test(u));
  let type = (response.contentType.split(';')[0] ?? '').trim().toLowerCase();
  if (!type || type.endsWith('octet-stream')) type = sniffPanelMedia(response.bytes, video);
  return `data:${type};base64,${bytesToBase64(response.bytes)}`;
}

export interface PanelGenerateArgs {
  panel: string;
  workflowId: string;
  prompt?: string;
  durationSeconds?: number;
  aspectRatio?: string;
  resolution?: string;
  mediaFiles?: readonly MediaFile[];
  signal?: AbortSignal;
  onProgress?: Progress;
  onPromptAccepted?: (promptId: string) => void;
  pollIntervalMs?: number;
  pollTimeoutMs?: number;
}

function outputNodeIds(graph: ApiGraph): string[] {
  return graphOrder(graph).filter((id) => OUTPUT_CLASSES.includes(asNode(graph[id])?.class_type ?? ''));
}

/** Runs a job through the panel's own workflow; null when the panel path does not apply. */
export async function tryPanelGenerate(a: PanelGenerateArgs): Promise<string[] | null> {
  const { panel, signal } = a;
  const report = (phase: ComfyProgress['phase'], message: string): void => a.onProgress?.({ phase, message });
  const family = workflowFamily(a.workflowId);
  if (!family) return null;
  const listed = await panelJson(panel, '/api/workflow/list', undefined, signal);
  const chosen = choosePanelWorkflow(family, Array.isArray(listed.workflows) ? (listed.workflows as PanelWorkflow[]) : []);
  if (!chosen) return null;
  const config = await panelJson(panel, `/api/workflow/config/${encodeURIComponent(chosen)}`, undefined, signal);
  const template = config.workflow_template;
  if (!template || typeof template !== 'object' || Array.isArray(template)) return null;

  const source = template as ApiGraph;
  const slots = findTemplateSlots(source);
  report('submit', '正在上传参考素材');
  const clientId = `kspv-${Date.now().toString(36)}-${randomTail(6)}`;
  const uploaded: Record<MediaFile['type'], string[]> = { image: [], video: [], audio: [] };
  const slotList = { image: slots.images, video: slots.videos, audio: slots.audios };
  for (const file of a.mediaFiles ?? []) {
    const list = uploaded[file.type];
    if (list.length >= slotList[file.type].length) continue;
    list.push(await uploadToPanel(panel, file, panelUploadName(clientId, file.type, list.length, file.dataUri), signal));
  }

  const graph: ApiGraph = {};
  for (const id of Object.keys(source)) if (asNode(source[id])) graph[id] = deepCopy(source[id]);
  if (a.prompt !== undefined) setSlot(graph, slots.prompt, a.prompt);
  if (a.durationSeconds !== undefined) setSlot(graph, slots.duration, a.durationSeconds);
  const aspectLabel = a.aspectRatio ? ASPECT_LABELS[a.aspectRatio] : undefined;
  if (aspectLabel) setSlot(graph, slots.aspect, aspectLabel);
  const preset = a.resolution ? RESOLUTION_PRESETS[a.resolution.toLowerCase()] : undefined;
  if (preset) setSlot(graph, slots.megapixels, preset.megapixels);
  if (a.aspectRatio && slots.width && slots.height) {
    const size = presetSize(a.aspectRatio, a.resolution);
    setSlot(graph, slots.width, size.width);
    setSlot(graph, slots.height, size.height);
  }
  uploaded.image.forEach((name, i) => setSlot(graph, slots.images[i], name));
  uploaded.video.forEach((name, i) => setSlot(graph, slots.videos[i], name));
  uploaded.audio.forEach((name, i) => setSlot(graph, slots.audios[i], name));
  if (family === 'U06') {
    for (const raw of Object.values(graph)) {
      const node = asNode(raw);
      if (node?.class_type !== 'LoraLoaderModelOnly' || !('lora_name' in node.inputs)) continue;
      node.inputs.lora_name = U06_LORA;
      if ('strength_model' in node.inputs) node.inputs.strength_model = 0.75;
    }
  }

  const outputs = outputNodeIds(graph);
  const body: Record<string, unknown> = { prompt: graph, client_id: clientId };
  if (outputs.length) body.partial_execution_targets = outputs;
  report('submit', `正在提交 ${chosen}`);
  const submitted = await panelJson(panel, '/api/comfy/proxy/prompt', body, signal);
  const errors = submitted.node_errors && typeof submitted.node_errors === 'object' ? (submitted.node_errors as Record<string, unknown>) : {};
  const texts = Object.entries(errors).map(([nodeId, raw]) => {
    const entry = (raw ?? {}) as { class_type?: unknown; errors?: unknown };
    const list = Array.isArray(entry.errors) ? (entry.errors as Array<{ details?: unknown; message?: unknown }>) : [];
    const detail = list.map((e) => trimmed(e.details) || trimmed(e.message)).filter(Boolean).join('；');
    return `${trimmed(entry.class_type) || nodeId}：${detail}`;
  });
  if (texts.length) throw new ComfyUIError('http', texts.join('；'));
  const promptId = submitted.prompt_id;
  if (typeof promptId !== 'string' || !promptId) {
    throw new ComfyUIError('malformed', trimmed(submitted.error) || '面板没有返回任务 ID');
  }

  a.onPromptAccepted?.(promptId);
  const interval = a.pollIntervalMs ?? 2_000;
  const timeout = a.pollTimeoutMs ?? 3_600_000;
  const startedAt = Date.now();
  report('queue', '已入队，等待执行');
  let results: PanelResult[] = [];
  for (;;) {
    checkAborted(signal);
    if (Date.now() - startedAt >= timeout) throw new ComfyUIError('http', '任务超时');
    await pause(interval, signal);
    const answer = await panelJson(panel, `/api/workflow/result?prompt_id=${encodeURIComponent(promptId)}`, undefined, signal);
    if (trimmed(answer.error)) throw new ComfyUIError('http', trimmed(answer.error));
    if (answer.pending !== false) {
      report('run', '正在生成');
      continue;
    }
    results = (Array.isArray(answer.results) ? (answer.results as PanelResult[]) : []).filter(usable);
    break;
  }

  if (results.length === 0) {
    const history = (await tryJson(panel, `/api/comfy/proxy/history?prompt_id=${encodeURIComponent(promptId)}`, signal)) ?? {};
    const entry = (history[promptId] ?? {}) as { outputs?: unknown; prompt?: unknown };
    const seen = new Set<string>();
    for (const kind of ['video', 'image'] as const) {
      for (const item of collectOutputs({ kind, bindings: [] }, entry.outputs)) {
        const query = new URLSearchParams({ filename: item.filename, subfolder: item.subfolder, type: item.type }).toString();
        const url = `/api/comfy/proxy/view?${query}`;
        if (seen.has(url)) continue;
        seen.add(url);
        results.push({ type: item.media, url, filename: item.filename });
      }
    }
    if (results.length === 0) {
      const executed = Array.isArray(entry.prompt) && Array.isArray(entry.prompt[4]) ? (entry.prompt[4] as unknown[]).map(String) : null;
      if (executed && outputs.length && !outputs.some((id) => executed.includes(id))) {
        throw new ComfyUIError('malformed', `面板没有保存视频（实际执行了节点 ${executed.join(',')}，未执行保存节点 ${outputs.join(',')}）`);
      }
      throw new ComfyUIError('malformed', '面板没有返回生成文件');
    }
  }

  report('download', '正在下载');
  const out: string[] = [];
  for (const r of results) out.push(await download(panel, r, signal));
  return out;
}

// ---- GPU contexts -----------------------------------------------------

export function gpuContextFromAutoDl(machine: CloudGpuInstance): GpuContext {
  const ctx: GpuContext = { gpuName: machine.displayGpu || undefined, gpuSpec: machine.gpuSpec || undefined };
  return { ...ctx, arch: classifyGpu(ctx) };
}

export async function fetchGpuProfile(panel: string, signal?: AbortSignal): Promise<GpuContext | undefined> {
  try {
    const p = await panelJson(panel, '/api/gpu/profile', undefined, signal);
    const gpuName = typeof p.gpuName === 'string' && p.gpuName ? p.gpuName : undefined;
    const vramGB = typeof p.vramGB === 'number' && Number.isFinite(p.vramGB) ? p.vramGB : undefined;
    const arch = classifyGpu({ arch: typeof p.arch === 'string' ? p.arch : undefined, gpuName });
    return { gpuName, vramGB, arch };
  } catch {
    return undefined;
  }
}

export function mergeGpuContext(...contexts: Array<GpuContext | undefined>): GpuContext | undefined {
  const merged: GpuContext = {};
  for (const c of contexts) {
    if (!c) continue;
    if (c.gpuName) merged.gpuName = c.gpuName;
    if (c.gpuSpec) merged.gpuSpec = c.gpuSpec;
    if (c.arch) merged.arch = c.arch;
    if (c.vramGB !== undefined) merged.vramGB = c.vramGB;
  }
  if (!merged.gpuName && !merged.gpuSpec && !merged.arch) return undefined;
  return { ...merged, arch: classifyGpu({ ...merged, arch: merged.arch === 'unknown' ? undefined : merged.arch }) };
}
