// The LibTV bridge: answers the "libtv-cli:" addresses of API sites. It binds
// the program's canvas in the user's LibTV account, uploads the references,
// creates and runs a node, follows it until it has a result, downloads the
// files and answers them as data URIs. Every failure, an abort included,
// becomes a response.
import { errorText, invoke, joinHostPath } from '@/host';
import { downloadExternalDataUri } from '@/net/apiFetch';
import type { SiteProgress } from '@/sites/compileSite';
import { abortableSleep } from '@/shell/util';
import { type CliRunResult, jsonResponse, textResponse } from './cliTypes';
import { cancelLibtv, ensureLibtvWorkDir, runLibtv } from './libtvClient';

export { ensureLibtvWorkDir };
import { parseLooseJson } from './looseJson';
import { zeroPad } from '@/shell/text/digits';

export const TASK_ID_HEADER = 'X-Palvo-Task-Id';
export const LIBTV_ABORTED_TEXT = '已停止：用户中止';
export const LIBTV_CANVAS_DESCRIPTION = 'vave自动生成画布（软件生成产物都落在这张画布）';
const CANVAS_FILE = 'palvo-canvas.json';

export const LIBTV_LIMITS = {
  createMs: 600_000,
  infoMs: 60_000,
  imageWaitMs: 30 * 60_000,
  videoWaitMs: 90 * 60_000,
  retryDownloadMs: 5_000,
} as const;

export const libtvPollPauseMs = (elapsedMs: number): number => (elapsedMs <= 10 * 60_000 ? 5_000 : 20_000);

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const obj = (v: unknown): Obj => (isObj(v) ? v : {});
const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : typeof v === 'number' ? String(v) : '');

let runCounter = 0;
/** The download variant that last worked, for the page's life. */
let lastGoodVariant = 0;

export function resetLibtvBridgeForTest(): void {
  runCounter = 0;
  lastGoodVariant = 0;
}

export const libtvRunId = (): string => `libtv-${Date.now().toString(36)}-${++runCounter}`;

/** "prefix：detail" from a failed run: the last stderr lines, else the tail of stdout. */
export function libtvError(result: CliRunResult | null | undefined, prefix: string): string {
  const lines = String(result?.stderr ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('[run]'));
  const detail = lines.length ? lines.slice(-3).join(' ') : String(result?.stdout ?? '').trim().slice(-200);
  return detail ? `${prefix}：${detail}` : prefix;
}

export interface LibtvNodeState {
  state: 'done' | 'running' | 'failed';
  progress: number;
  reason?: string;
}

export function libtvNodeState(node: unknown): LibtvNodeState {
  const data = obj(obj(node).data);
  if (Array.isArray(data.url) && data.url.length > 0) return { state: 'done', progress: 100 };
  const info = obj(data.taskInfo);
  const status = info.status;
  if (status === undefined || status === null || status === 0 || status === 1 || status === 2) {
    const p = Number(info.progressPercent);
    return { state: 'running', progress: Number.isFinite(p) ? p : 0 };
  }
  const reason =
    trimmed(info.failedReason) || trimmed(info.errMsg) || trimmed(data.error) || trimmed(data.errMsg) || `节点状态 ${String(status)}`;
  return { state: 'failed', progress: 0, reason };
}

export const libtvCanvasName = (accountId: string): string => (accountId ? `vave-${accountId}` : 'vave');

/** The canvas of the logged-in account: the saved one, else found or created by name, then bound. */
export async function ensureLibtvCanvas(folder: string): Promise<string> {
  const run = (args: string[], timeoutMs?: number) => runLibtv(args, { cwd: folder, ...(timeoutMs ? { timeoutMs } : {}) });
  const info = await run(['account', 'info'], LIBTV_LIMITS.infoMs);
  const accountId = trimmed(obj(obj(parseLooseJson(info.stdout)).activeAccount).accountId);
  let saved: Obj = {};
  try {
    saved = obj(parseLooseJson(String(await invoke('fs_read_text', { root: folder, rel: CANVAS_FILE }))));
  } catch {
    saved = {};
  }
  const savedUuid = trimmed(saved.uuid);
  const savedAccount = trimmed(saved.accountId);
  if (savedUuid && (!accountId || savedAccount === accountId)) return savedUuid;
  if (savedAccount && accountId && savedAccount !== accountId) {
    await run(['workspace', 'unuse']).catch(() => null);
    await run(['project', 'unuse']).catch(() => null);
  }
  const name = libtvCanvasName(accountId);
  const listed = await run(['project', 'list']);
  const metas = obj(parseLooseJson(listed.stdout)).projectMetaList;
  let uuid = '';
  if (Array.isArray(metas)) {
    const hit = metas.find((m) => trimmed(obj(m).name) === name);
    if (hit) uuid = trimmed(obj(hit).uuid);
  }
  if (!uuid) {
    const created = await run(['project', 'create', name, '-w', '0', '-d', LIBTV_CANVAS_DESCRIPTION]);
    uuid = trimmed(obj(obj(parseLooseJson(created.stdout)).projectMeta).uuid);
    if (!uuid) throw new Error(libtvError(created, '创建 LibTV 画布失败'));
  }
  const used = await run(['project', 'use', uuid]);
  if (used.code !== 0) throw new Error(libtvError(used, '绑定 LibTV 画布失败'));
  try {
    await invoke('fs_write_text_atomic', { root: folder, rel: CANVAS_FILE, content: JSON.stringify({ accountId, uuid }, null, 2) });
  } catch {
    // the binding is made again next time
  }
  return uuid;
}

type RefKind = 'image' | 'video' | 'audio';
const REF_NAMES: Record<RefKind, string> = { image: '图', video: '视频', audio: '音频' };

export async function uploadLibtvRef(folder: string, dataUri: string, kind: RefKind, index: number): Promise<{ name: string; duration: number }> {
  const ext = kind === 'image' ? 'png' : kind === 'video' ? 'mp4' : 'mp3';
  const stamp = Date.now().toString(36);
  const rel = `refs/ref_${stamp}_${index + 1}.${ext}`;
  const written = String((await invoke('fs_write_data_uri_atomic', { root: folder, rel, dataUri })) ?? '');
  const name = `参考${REF_NAMES[kind]}${index + 1}_${stamp}`;
  const r = await runLibtv(['upload', name, '-t', kind, '--resource', written || rel], { cwd: folder });
  if (r.code !== 0) throw new Error(libtvError(r, 'LibTV 参考素材上传失败'));
  const items = obj(obj(parseLooseJson(r.stdout))._resourceMeta).items;
  const d = Array.isArray(items) ? Number(obj(items[0]).durationSec) : NaN;
  return { name, duration: Number.isFinite(d) ? d : 0 };
}


export function libtvNodeName(kind: string, now = new Date()): string {
  const stamp = `${now.getUTCFullYear()}${zeroPad(now.getUTCMonth() + 1)}${zeroPad(now.getUTCDate())}${zeroPad(now.getUTCHours())}${zeroPad(now.getUTCMinutes())}${zeroPad(now.getUTCSeconds())}`;
  return `${kind === 'image' ? '图' : '片'}_${stamp}_${100 + Math.floor(Math.random() * 900)}`;
}

export interface LibtvBody {
  kind?: string;
  node?: string;
  prompt?: string;
  model?: string;
  images?: unknown;
  videos?: unknown;
  audios?: unknown;
  ratio?: string;
  quality?: string;
  resolution?: string;
  background?: string;
  count?: number;
  modeType?: string;
  duration?: number;
  audio?: boolean;
  audioMaxSeconds?: number;
  audioClipSeconds?: [number, number];
}

const present = (v: unknown): boolean => v !== undefined && v !== null && String(v).trim() !== '';

export function libtvCreateArgs(body: LibtvBody, nodeName: string, resources: string[]): string[] {
  const kind = String(body.kind);
  const args = ['node', 'create', nodeName, '-t', kind];
  const prompt = String(body.prompt ?? '').trim();
  if (prompt) args.push('--prompt', String(body.prompt));
  args.push('-s', `model=${String(body.model ?? '')}`);
  const setting = (key: string, value: unknown): void => {
    if (present(value)) args.push('-s', `${key}=${String(value)}`);
  };
  if (kind === 'image') {
    args.push('-s', `modeType=${resources.length ? 'image2image' : 'text2image'}`);
    setting('ratio', body.ratio);
    setting('quality', body.quality);
    setting('resolution', body.resolution);
    setting('background', body.background);
    const count = Math.trunc(Number(body.count));
    if (count > 1) args.push('-s', `count=${count}`);
  } else {
    setting('modeType', body.modeType);
    setting('ratio', body.ratio);
    if (present(body.duration) && Number.isFinite(Number(body.duration))) args.push('-s', `duration=${Math.trunc(Number(body.duration))}`);
    setting('resolution', body.resolution);
    if (typeof body.audio === 'boolean') args.push('-s', `enableSound=${body.audio ? 'on' : 'off'}`);
  }
  for (const r of resources) args.push('--left', r);
  args.push('--run');
  return args;
}

export async function libtvNodeInfo(folder: string, node: string): Promise<unknown> {
  const r = await runLibtv(['node', node], { cwd: folder, timeoutMs: LIBTV_LIMITS.infoMs });
  return parseLooseJson(r.stdout);
}

class LibtvAbort extends Error {}

interface PollOutcome {
  state: LibtvNodeState;
  node: unknown;
}

export async function pollLibtvNode(
  folder: string,
  nodeKey: string,
  waitMs: number,
  signal: AbortSignal | undefined,
  progress: (p: SiteProgress) => void,
): Promise<PollOutcome> {
  const started = Date.now();
  for (;;) {
    let node: unknown = null;
    try {
      node = await libtvNodeInfo(folder, nodeKey);
    } catch {
      node = null;
    }
    const state: LibtvNodeState = node === null ? { state: 'running', progress: 0 } : libtvNodeState(node);
    if (state.state !== 'running') return { state, node };
    const elapsed = Date.now() - started;
    if (elapsed > waitMs) {
      return { state: { state: 'failed', progress: 0, reason: `等待超时（${Math.round(waitMs / 60_000)} 分钟）仍未出结果` }, node };
    }
    const pct = Math.min(99, Math.round(state.progress));
    const taskId = trimmed(obj(obj(obj(node).data).taskInfo).taskId) || nodeKey;
    progress({ phase: 'poll', message: state.progress > 0 ? `生成中 ${pct}%` : '生成中…', taskId });
    await abortableSleep(libtvPollPauseMs(elapsed), signal, () => new LibtvAbort(LIBTV_ABORTED_TEXT));
  }
}

const DOWNLOAD_VARIANTS: string[][] = [
  ['--watermark', 'false'],
  ['--watermark', 'false', '--vip'],
  ['--without-ai-watermark'],
  ['--without-ai-watermark', '--vip'],
];

const UNKNOWN_OPTION = /unknown option|unknown argument|required option|['"]--watermark(?: <true\|false>)?['"]/i;

export async function libtvDownload(nodeKey: string, folder: string, options: { cwd: string; runId?: string }): Promise<CliRunResult> {
  const order = [lastGoodVariant, ...[0, 1, 2, 3].filter((i) => i !== lastGoodVariant)];
  let last: CliRunResult | null = null;
  for (const variant of order) {
    const r = await runLibtv(['download', '-n', nodeKey, '-o', folder, ...DOWNLOAD_VARIANTS[variant]!], {
      cwd: options.cwd,
      ...(options.runId ? { runId: options.runId } : {}),
    });
    if (r.code === 0) {
      lastGoodVariant = variant;
      return r;
    }
    last = r;
    if (!UNKNOWN_OPTION.test(`${r.stdout}\n${r.stderr}`)) return r;
  }
  return last!;
}

async function emptyOutFolder(folder: string): Promise<string> {
  await invoke('fs_delete', { root: folder, rel: 'out' }).catch(() => {});
  await invoke('fs_ensure_dir', { root: folder, rel: 'out' }).catch(() => {});
  return joinHostPath(folder, 'out');
}

async function readOutFolder(out: string): Promise<string[]> {
  let entries: unknown;
  try {
    entries = await invoke('fs_list_dir', { root: out, rel: '' });
  } catch {
    return [];
  }
  const uris: string[] = [];
  for (const e of Array.isArray(entries) ? entries : []) {
    const entry = obj(e);
    if (entry.is_dir === true || typeof entry.name !== 'string') continue;
    try {
      const uri = String(await invoke('fs_read_absolute_data_uri', { path: joinHostPath(out, entry.name) }));
      if (uri.startsWith('data:')) uris.push(uri);
    } catch {
      // not a media file the host reads, or gone
    }
  }
  return uris;
}

const nodeUrls = (node: unknown): unknown[] => {
  const urls = obj(obj(node).data).url;
  return Array.isArray(urls) ? urls : [];
};

async function downloadNodeUrls(node: unknown, signal: AbortSignal | undefined): Promise<string[]> {
  const uris: string[] = [];
  for (const u of nodeUrls(node)) {
    if (typeof u !== 'string' || !/^https?:\/\//i.test(u.trim())) continue;
    try {
      const uri = await downloadExternalDataUri(u.trim(), { signal });
      if (uri.startsWith('data:')) uris.push(uri);
    } catch {
      // a link that cannot be fetched is skipped
    }
  }
  return uris;
}

const oneDecimal = (n: number): string => n.toFixed(1);

async function uploadAudios(folder: string, audios: string[], body: LibtvBody): Promise<string[]> {
  const clip = Array.isArray(body.audioClipSeconds) && body.audioClipSeconds.length >= 2 ? body.audioClipSeconds : undefined;
  const names: string[] = [];
  let total = 0;
  for (let i = 0; i < audios.length; i++) {
    const { name, duration } = await uploadLibtvRef(folder, audios[i]!, 'audio', i);
    names.push(name);
    total += duration;
    if (clip && duration > 0 && (duration < clip[0] || duration > clip[1])) {
      throw new Error(
        `第 ${i + 1} 段音频时长 ${oneDecimal(duration)} 秒超出该模型允许区间（${clip[0]}–${clip[1]} 秒），已在本地拦下未提交：请调整音频素材后重试`,
      );
    }
  }
  if (typeof body.audioMaxSeconds === 'number' && total > body.audioMaxSeconds) {
    throw new Error(`音频总时长 ${oneDecimal(total)} 秒超出该模型上限（最长 ${body.audioMaxSeconds} 秒），已在本地拦下未提交：请缩短台词或减少音频素材后重试`);
  }
  return names;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

async function handleQuery(body: LibtvBody, signal: AbortSignal | undefined): Promise<Response> {
  const node = String(body.node ?? '').trim();
  if (!node) return textResponse(400, 'libtv 取回缺少节点 ID');
  try {
    const folder = await ensureLibtvWorkDir();
    await ensureLibtvCanvas(folder);
    const out = await emptyOutFolder(folder);
    const r = await libtvDownload(node, out, { cwd: folder });
    let uris = r.code === 0 ? await readOutFolder(out) : [];
    if (!uris.length) {
      let info: unknown = null;
      try {
        info = await libtvNodeInfo(folder, node);
      } catch {
        info = null;
      }
      uris = await downloadNodeUrls(info, signal);
    }
    if (!uris.length) return textResponse(502, libtvError(r, 'LibTV 取回为空：画布节点上没有可下载的产物'));
    return jsonResponse(200, uris, { [TASK_ID_HEADER]: node });
  } catch (error) {
    return textResponse(502, errorText(error, { nullText: '' }));
  }
}

/** Answers one bridge request; every failure, an abort included, is a response. */
export async function handleLibtvSentinel(
  _url: string,
  init: { body?: string },
  signal?: AbortSignal,
  onProgress?: (progress: SiteProgress) => void,
): Promise<Response> {
  const parsed = parseLooseJson(init.body ?? '');
  const body = (isObj(parsed) ? parsed : null) as LibtvBody | null;
  if (!body || !trimmed(body.kind)) return textResponse(400, 'libtv 请求体不合法：缺少 kind');
  if (body.kind === 'query') return handleQuery(body, signal);
  const images = strings(body.images);
  if (!String(body.prompt ?? '').trim() && !images.length) return textResponse(400, 'libtv 需要提示词或参考图：两者都没有就无法生成');

  const runId = libtvRunId();
  const onAbort = (): void => void cancelLibtv(runId);
  signal?.addEventListener('abort', onAbort, { once: true });
  const checkAbort = (): void => {
    if (signal?.aborted) throw new LibtvAbort(LIBTV_ABORTED_TEXT);
  };
  const progress = (p: SiteProgress): void => {
    try {
      onProgress?.(p);
    } catch {
      // a progress listener's fault does not stop the task
    }
  };
  try {
    checkAbort();
    const folder = await ensureLibtvWorkDir();
    await ensureLibtvCanvas(folder);
    checkAbort();
    const isVideo = body.kind === 'video';
    const resources: string[] = [];
    for (let i = 0; i < images.length; i++) resources.push((await uploadLibtvRef(folder, images[i]!, 'image', i)).name);
    if (isVideo) {
      const videos = strings(body.videos);
      for (let i = 0; i < videos.length; i++) resources.push((await uploadLibtvRef(folder, videos[i]!, 'video', i)).name);
      resources.push(...(await uploadAudios(folder, strings(body.audios), body)));
    }
    checkAbort();
    const nodeName = libtvNodeName(String(body.kind));
    const created = await runLibtv(libtvCreateArgs(body, nodeName, resources), { cwd: folder, runId, timeoutMs: LIBTV_LIMITS.createMs });
    checkAbort();
    const createdJson = obj(parseLooseJson(created.stdout));
    let nodeKey = trimmed(createdJson.nodeKey);
    if (!nodeKey) nodeKey = trimmed(obj(await libtvNodeInfo(folder, nodeName).catch(() => null)).nodeKey);
    if (!nodeKey) return textResponse(502, libtvError(created, 'LibTV 生成失败'));
    const waited = await pollLibtvNode(folder, nodeKey, isVideo ? LIBTV_LIMITS.videoWaitMs : LIBTV_LIMITS.imageWaitMs, signal, progress);
    if (waited.state.state === 'failed') return textResponse(502, waited.state.reason || 'LibTV 任务失败（未返回原因）');
    checkAbort();
    const out = await emptyOutFolder(folder);
    let r = await libtvDownload(nodeKey, out, { cwd: folder, runId });
    if (r.code !== 0) {
      await abortableSleep(LIBTV_LIMITS.retryDownloadMs, signal, () => new LibtvAbort(LIBTV_ABORTED_TEXT));
      r = await libtvDownload(nodeKey, out, { cwd: folder, runId });
    }
    let uris = r.code === 0 ? await readOutFolder(out) : [];
    let node = waited.node;
    if (!uris.length) {
      if (node === null || node === undefined) node = await libtvNodeInfo(folder, nodeKey).catch(() => null);
      uris = await downloadNodeUrls(node, signal);
    }
    if (!uris.length) {
      return textResponse(
        502,
        `${libtvError(r, 'LibTV 产物为空：画布节点已生成，但下载目录没有文件')}（节点产物链接 ${nodeUrls(node).length} 个，下载目录 ${out}）`,
      );
    }
    return jsonResponse(200, uris, { [TASK_ID_HEADER]: trimmed(createdJson.taskId) || nodeKey });
  } catch (error) {
    return textResponse(502, signal?.aborted && !(error instanceof LibtvAbort) ? LIBTV_ABORTED_TEXT : errorText(error, { nullText: '' }));
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
