// Runs one job on a plain ComfyUI server: fit the model files, upload the
// references, submit, poll the history until the job ends and download the
// outputs as data URIs. A job that fails or is cancelled is taken off the
// server so nothing of ours is left running there.
import { abortableSleep } from '@/shell/util';
import { comfyMediaLimits } from '@/sites/comfyModels';
import {
  abortedError,
  checkAborted,
  comfyAuthHeaders,
  comfyGpuName,
  comfyRequest,
  ComfyUIError,
  listComfyModels,
  type ComfyAuth,
  type ComfyResponse,
  withSignal,
} from './comfyClient';
import type { ComfyUIInstance, ComfyUIWorkflow } from './comfyuiStorage';
import { asNode, type ApiGraph } from './graph';
import { durationToInput, injectWorkflowValues, type InjectValues } from './injectWorkflow';
import { applyResolution, classifyGpu, modelFoldersFor, resolveWorkflowModels, type GpuContext } from './resolveModels';
import { rewireReferenceInputs } from './rewireReferences';
import { bytesToBase64, parseBase64 } from '@/host';

export type MediaType = 'image' | 'video' | 'audio';

export interface MediaFile {
  type: MediaType;
  dataUri: string;
}

export interface ComfyProgress {
  phase: 'submit' | 'queue' | 'run' | 'download';
  message: string;
}

export interface ExecuteOptions {
  instance: ComfyUIInstance;
  credential?: string;
  workflow: ComfyUIWorkflow;
  apiJson: ApiGraph;
  values: InjectValues;
  durationSeconds?: number;
  aspectRatio?: string;
  resolution?: string;
  mediaFiles?: readonly MediaFile[];
  signal?: AbortSignal;
  onProgress?: (p: ComfyProgress) => void;
  gpu?: GpuContext;
  onPromptAccepted?: (promptId: string) => void;
  /** False when other jobs share the server: then only our queue entry is removed. */
  shouldInterrupt?: () => boolean;
  pollIntervalMs?: number;
  pollTimeoutMs?: number;
}

const EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/jpg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'audio/mpeg': 'mp3',
  'audio/mp3': 'mp3',
  'audio/wav': 'wav',
  'audio/x-wav': 'wav',
  'audio/mp4': 'm4a',
  'audio/aac': 'aac',
  'audio/ogg': 'ogg',
};
const DEFAULT_EXTENSION: Readonly<Record<MediaType, string>> = { audio: 'wav', video: 'mp4', image: 'png' };

const VIDEO_FILE = /\.(mp4|webm|mkv|mov)$/i;
const DEFAULT_POLL_MS = 1500;
const VIDEO_TIMEOUT_MS = 3_600_000;
const IMAGE_TIMEOUT_MS = 600_000;

function randomTail(n: number): string {
  let s = '';
  for (let i = 0; i < n; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newClientId(): string {
  return `kspv-${Date.now().toString(36)}-${randomTail(6)}`;
}

const DATA_URI = /^data:([^;,]+);base64,(.*)$/is;

function mediaTypeOf(dataUri: string): string {
  const m = DATA_URI.exec(dataUri);
  return m ? (m[1] ?? '').toLowerCase() : '';
}

/**
 * A reference's upload name: the job's client id, the kind and the position.
 * Uploads overwrite on the server, so a name shared by two jobs queued on one
 * server would give one of them the other's picture.
 */
export function uploadFileName(clientId: string, type: MediaType, index: number, dataUri: string): string {
  const ext = EXTENSIONS[mediaTypeOf(dataUri)] ?? DEFAULT_EXTENSION[type];
  return `${clientId}-${type}-${index}.${ext}`;
}

/** The references kept under the workflow's limits, in order, with their upload names for the job. */
export function plannedUploads(
  files: readonly MediaFile[],
  limits: { image: number; video: number; audio: number } | undefined,
  clientId: string,
): Array<MediaFile & { fileName: string }> {
  const taken = { image: 0, video: 0, audio: 0 };
  const kept: MediaFile[] = [];
  for (const f of files) {
    if (limits && taken[f.type] >= limits[f.type]) continue;
    taken[f.type]++;
    kept.push(f);
  }
  return kept.map((f, index) => ({ ...f, fileName: uploadFileName(clientId, f.type, index, f.dataUri) }));
}

export function newBoundary(): string {
  return `----KSPVComfyUI${Date.now().toString(36)}${randomTail(8)}`;
}

/** The multipart body of one upload, with CRLF line ends. */
export function multipartBody(boundary: string, fileName: string, mediaType: string, bytes: Uint8Array): Uint8Array {
  const enc = new TextEncoder();
  const head = enc.encode(
    `--${boundary}\r\n` +
      `Content-Disposition: form-data; name="image"; filename="${fileName}"\r\n` +
      `Content-Type: ${mediaType}\r\n\r\n`,
  );
  const tail = enc.encode(`\r\n--${boundary}\r\nContent-Disposition: form-data; name="overwrite"\r\n\r\ntrue\r\n--${boundary}--\r\n`);
  const out = new Uint8Array(head.length + bytes.length + tail.length);
  out.set(head, 0);
  out.set(bytes, head.length);
  out.set(tail, head.length + bytes.length);
  return out;
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return abortableSleep(ms, signal, abortedError);
}

export async function uploadReference(
  instance: ComfyUIInstance,
  auth: ComfyAuth,
  dataUri: string,
  fileName = 'kspv-ref.png',
  signal?: AbortSignal,
): Promise<string> {
  const m = DATA_URI.exec(dataUri);
  if (!m || !/^data:/i.test(dataUri)) throw new ComfyUIError('malformed', '参考素材不是合法的 Data URI');
  const boundary = newBoundary();
  const body = multipartBody(boundary, fileName, m[1] ?? '', parseBase64(m[2] ?? ''));
  const response = await withSignal(
    comfyRequest(
      instance.address,
      '/upload/image',
      { method: 'POST', headers: { 'content-type': `multipart/form-data; boundary=${boundary}`, ...comfyAuthHeaders(auth) }, body },
      signal,
    ),
    signal,
  );
  if (!response.ok) throw new ComfyUIError('http', `参考素材上传失败（HTTP ${response.status}）`, response.status);
  let answer: { name?: unknown; subfolder?: unknown } | null = null;
  try {
    answer = JSON.parse(response.text());
  } catch {
    answer = null;
  }
  if (!answer || typeof answer.name !== 'string' || !answer.name) {
    throw new ComfyUIError('malformed', '参考素材上传成功但未返回文件名');
  }
  return typeof answer.subfolder === 'string' && answer.subfolder ? `${answer.subfolder}/${answer.name}` : answer.name;
}

export function rejectionText(body: unknown): string {
  const parts: string[] = [];
  const b = (body && typeof body === 'object' ? body : {}) as { error?: unknown; node_errors?: unknown };
  if (typeof b.error === 'string') parts.push(b.error);
  else if (b.error && typeof b.error === 'object') {
    const e = b.error as { message?: unknown; details?: unknown };
    if (typeof e.message === 'string' && e.message) parts.push(e.details ? `${e.message}（${String(e.details)}）` : e.message);
  }
  if (b.node_errors && typeof b.node_errors === 'object') {
    for (const [id, entry] of Object.entries(b.node_errors as Record<string, unknown>)) {
      const ne = (entry && typeof entry === 'object' ? entry : {}) as { class_type?: unknown; errors?: unknown };
      const cls = typeof ne.class_type === 'string' && ne.class_type ? `${ne.class_type} ` : '';
      const errors = Array.isArray(ne.errors) ? ne.errors : [];
      const text = errors
        .map((err) => {
          const x = (err && typeof err === 'object' ? err : {}) as { message?: unknown; details?: unknown };
          return [x.message, x.details].filter((p) => typeof p === 'string' && p).join('：');
        })
        .join('；');
      parts.push(`节点 ${id} ${cls}${text || '校验失败'}`);
    }
  }
  return parts.length ? parts.join(' / ') : '工作流被 ComfyUI 拒绝，但未给出原因';
}

export function executionErrorText(entry: unknown): string {
  const messages = (entry as { status?: { messages?: unknown } } | null)?.status?.messages;
  if (Array.isArray(messages)) {
    for (const m of messages) {
      if (Array.isArray(m) && m.length >= 2 && m[0] === 'execution_error') {
        const d = (m[1] && typeof m[1] === 'object' ? m[1] : {}) as Record<string, unknown>;
        return `节点 ${String(d.node_id ?? '')} ${String(d.node_type ?? '')}：${String(d.exception_message || d.exception_type || '')}`;
      }
    }
  }
  return 'ComfyUI 执行失败，但未给出具体原因（可查看 ComfyUI 控制台日志）';
}

export interface OutputItem {
  filename: string;
  subfolder: string;
  type: string;
  media: 'image' | 'video';
}

export function collectOutputs(workflow: Pick<ComfyUIWorkflow, 'kind' | 'bindings'>, outputs: unknown): OutputItem[] {
  const all = (outputs && typeof outputs === 'object' ? outputs : {}) as Record<string, unknown>;
  const video = workflow.kind === 'video';
  const boundType = video ? 'output_video' : 'output_image';
  const bound = workflow.bindings.filter((b) => b.paramType === boundType).map((b) => b.nodeId);
  const gather = (nodeIds: readonly string[]): OutputItem[] => {
    const seen = new Set<string>();
    const items: OutputItem[] = [];
    const take = (raw: unknown, media: 'image' | 'video'): void => {
      if (!raw || typeof raw !== 'object') return;
      const r = raw as { filename?: unknown; subfolder?: unknown; type?: unknown };
      if (typeof r.filename !== 'string') return;
      const subfolder = typeof r.subfolder === 'string' ? r.subfolder : '';
      const key = `${subfolder}/${r.filename}`;
      if (seen.has(key)) return;
      seen.add(key);
      items.push({ filename: r.filename, subfolder, type: typeof r.type === 'string' && r.type ? r.type : 'output', media });
    };
    for (const id of nodeIds) {
      const out = all[id] as Record<string, unknown> | undefined;
      if (!out || typeof out !== 'object') continue;
      const list = (k: string): unknown[] => (Array.isArray(out[k]) ? (out[k] as unknown[]) : []);
      if (video) {
        for (const item of [...list('videos'), ...list('gifs')]) take(item, 'video');
        for (const item of list('images')) {
          const name = (item as { filename?: unknown })?.filename;
          if (typeof name === 'string' && VIDEO_FILE.test(name)) take(item, 'video');
        }
      } else {
        for (const item of list('images')) take(item, 'image');
      }
    }
    return items;
  };
  const fromBound = gather(bound.filter((id) => id in all));
  return fromBound.length ? fromBound : gather(Object.keys(all));
}

/** The media type of downloaded bytes when the server did not say. */
export function sniffMediaType(bytes: Uint8Array, media: 'image' | 'video'): string {
  const at = (i: number): number => bytes[i] ?? -1;
  if (bytes.length >= 8 && at(0) === 137 && at(1) === 80) return 'image/png';
  if (bytes.length >= 3 && at(0) === 255 && at(1) === 216) return 'image/jpeg';
  if (bytes.length >= 6 && at(0) === 71 && at(1) === 73) return 'image/gif';
  if (bytes.length >= 12 && String.fromCharCode(at(0), at(1), at(2), at(3)) === 'RIFF' && at(8) === 87 && at(9) === 69) return 'image/webp';
  if (bytes.length >= 12 && at(4) === 102 && at(5) === 116 && at(6) === 121) return 'video/mp4';
  if (bytes.length >= 4 && at(0) === 26 && at(1) === 69) return 'video/webm';
  return media === 'video' ? 'video/mp4' : 'image/png';
}

export function toDataUri(response: Pick<ComfyResponse, 'contentType' | 'bytes'>, media: 'image' | 'video'): string {
  let type = (response.contentType.split(';')[0] ?? '').trim().toLowerCase();
  if (!type || type.endsWith('octet-stream')) type = sniffMediaType(response.bytes, media);
  return `data:${type};base64,${bytesToBase64(response.bytes)}`;
}

async function download(instance: ComfyUIInstance, auth: ComfyAuth, item: OutputItem, signal?: AbortSignal): Promise<string> {
  const query = new URLSearchParams({ filename: item.filename, subfolder: item.subfolder, type: item.type }).toString();
  const response = await withSignal(
    comfyRequest(instance.address, `/view?${query}`, { headers: comfyAuthHeaders(auth), large: true }, signal),
    signal,
  );
  if (!response.ok) {
    throw new ComfyUIError(
      'http',
      `产物下载失败（HTTP ${response.status}）：${item.filename}。若实例在云端，请确认该地址可回访。`,
      response.status,
    );
  }
  return toDataUri(response, item.media);
}

function collectModelFolders(graph: ApiGraph): string[] {
  const folders: string[] = [];
  for (const raw of Object.values(graph)) {
    const node = asNode(raw);
    if (!node) continue;
    for (const name of Object.keys(node.inputs)) {
      for (const f of modelFoldersFor(name) ?? []) if (!folders.includes(f)) folders.push(f);
    }
  }
  return folders;
}

const isAborted = (e: unknown): boolean => e instanceof ComfyUIError && e.kind === 'aborted';

export async function executeComfyUI(options: ExecuteOptions): Promise<string[]> {
  const { instance, workflow, signal } = options;
  const report = (phase: ComfyProgress['phase'], message: string): void => options.onProgress?.({ phase, message });
  const auth: ComfyAuth = { authType: instance.authType, username: instance.authUsername, credential: options.credential };
  report('submit', '正在提交任务');
  checkAborted(signal);

  const folders = collectModelFolders(options.apiJson);
  let listing: Record<string, string[]> = {};
  if (folders.length) {
    try {
      listing = await listComfyModels(instance, options.credential, folders, signal);
    } catch (e) {
      if (isAborted(e)) throw e;
      listing = {};
    }
  }

  let gpu: GpuContext = { ...(options.gpu ?? {}) };
  if (!options.gpu || classifyGpu(options.gpu) === 'unknown') {
    try {
      const name = await comfyGpuName(instance, options.credential, signal);
      if (name) gpu = { ...gpu, gpuName: name, arch: classifyGpu({ ...gpu, gpuName: name, arch: undefined }) };
    } catch (e) {
      if (isAborted(e)) throw e;
    }
  }

  const resolved = resolveWorkflowModels(options.apiJson, listing, gpu);
  if (resolved.missing.length) throw new ComfyUIError('http', `工作流模型和这台机器对不上：${resolved.missing.join('；')}`);

  // A workflow without declared limits takes as many files of a kind as it has bindings for them.
  const clientId = newClientId();
  const uploads = plannedUploads(options.mediaFiles ?? [], comfyMediaLimits(workflow), clientId);
  const names: Record<MediaType, string[]> = { image: [], video: [], audio: [] };
  for (const file of uploads) {
    names[file.type].push(await uploadReference(instance, auth, file.dataUri, file.fileName, signal));
  }

  const values: InjectValues = { ...options.values };
  if (names.image.length) values.imageNames = names.image;
  if (names.video.length) values.videoNames = names.video;
  if (names.audio.length) values.audioNames = names.audio;
  if (names.image.length) values.imageName = names.image[0];
  if (workflow.duration && options.durationSeconds !== undefined) {
    values.duration = {
      nodeId: workflow.duration.nodeId,
      fieldName: workflow.duration.fieldName,
      value: durationToInput(workflow.duration, options.durationSeconds),
    };
  }
  let graph = injectWorkflowValues(resolved.json, workflow.bindings, values);
  graph = rewireReferenceInputs(graph, { images: names.image, videos: names.video, audios: names.audio });
  if (options.aspectRatio || options.resolution) graph = applyResolution(graph, { aspectRatio: options.aspectRatio, resolution: options.resolution });

  report('submit', '正在提交任务');
  const submitted = await withSignal(
    comfyRequest(
      instance.address,
      '/prompt',
      {
        method: 'POST',
        headers: { 'content-type': 'application/json', ...comfyAuthHeaders(auth) },
        body: JSON.stringify({ prompt: graph, client_id: clientId }),
      },
      signal,
    ),
    signal,
  );
  if (submitted.status === 401 || submitted.status === 403) {
    throw new ComfyUIError(
      'auth',
      instance.authType === 'none'
        ? `实例拒绝了请求（HTTP ${submitted.status}）。请重新测试连接确认实例可用。`
        : `口令被拒（HTTP ${submitted.status}），请检查该实例的口令设置。`,
      submitted.status,
    );
  }
  let answer: unknown = undefined;
  let isJson = true;
  try {
    answer = JSON.parse(submitted.text());
  } catch {
    isJson = false;
  }
  if (submitted.status >= 400) {
    const text = isJson ? rejectionText(answer) : submitted.text().slice(0, 400) || `HTTP ${submitted.status}`;
    throw new ComfyUIError('http', text, submitted.status);
  }
  const promptId = (answer as { prompt_id?: unknown } | null)?.prompt_id;
  if (typeof promptId !== 'string' || !promptId) {
    throw new ComfyUIError('malformed', '提交成功但没有返回任务 ID，无法跟踪进度');
  }

  options.onPromptAccepted?.(promptId);
  const interval = options.pollIntervalMs ?? DEFAULT_POLL_MS;
  const timeout = options.pollTimeoutMs ?? (workflow.kind === 'video' ? VIDEO_TIMEOUT_MS : IMAGE_TIMEOUT_MS);
  const startedAt = Date.now();
  report('queue', '已入队，等待执行');

  // Whether our job may still be queued or running on the server when the loop ends.
  let mayBeOnServer = true;
  try {
    for (;;) {
      checkAborted(signal);
      if (Date.now() - startedAt >= timeout) {
        throw new ComfyUIError('http', `任务超时（${Math.round(timeout / 60000)} 分钟未完成）。若这是正常耗时，请在实例设置里调大超时。`);
      }
      await wait(interval, signal);
      let response: ComfyResponse;
      try {
        response = await withSignal(
          comfyRequest(instance.address, `/history/${encodeURIComponent(promptId)}`, { headers: comfyAuthHeaders(auth) }, signal),
          signal,
        );
      } catch (e) {
        if (isAborted(e) || signal?.aborted) throw abortedError();
        continue;
      }
      let entry: unknown = undefined;
      if (response.ok) {
        try {
          entry = (JSON.parse(response.text()) as Record<string, unknown>)?.[promptId];
        } catch {
          entry = undefined;
        }
      }
      if (!entry || typeof entry !== 'object') {
        report('run', '正在生成');
        continue;
      }
      const state = (entry as { status?: { status_str?: unknown; completed?: unknown } }).status;
      if (state?.status_str === 'error') {
        mayBeOnServer = false;
        throw new ComfyUIError('http', executionErrorText(entry));
      }
      if (state?.completed !== true) {
        report('run', '正在生成');
        continue;
      }
      mayBeOnServer = false;
      const items = collectOutputs(workflow, (entry as { outputs?: unknown }).outputs);
      if (items.length === 0) {
        throw new ComfyUIError(
          'malformed',
          '任务完成但没有取到产物。请确认工作流的输出节点已绑定（出图需 SaveImage，出片需 VHS_VideoCombine 之类）。',
        );
      }
      report('download', `正在下载 ${items.length} 个产物`);
      const results: string[] = [];
      for (const item of items) results.push(await download(instance, auth, item, signal));
      return results;
    }
  } catch (e) {
    if (mayBeOnServer) await takeOffServer(instance, auth, promptId, options.shouldInterrupt);
    throw e;
  }
}

/**
 * Removes our job from the server: always its own queue entry, and an
 * interrupt of the running job only when the caller says ours is the only
 * job there (an interrupt stops whatever runs).
 */
async function takeOffServer(
  instance: ComfyUIInstance,
  auth: ComfyAuth,
  promptId: string,
  shouldInterrupt?: () => boolean,
): Promise<void> {
  const post = (path: string, body: unknown): Promise<unknown> =>
    comfyRequest(instance.address, path, {
      method: 'POST',
      headers: { 'content-type': 'application/json', ...comfyAuthHeaders(auth) },
      body: JSON.stringify(body),
    }).catch(() => undefined);
  await post('/queue', { delete: [promptId] });
  if (!shouldInterrupt || shouldInterrupt()) await post('/interrupt', {});
}
