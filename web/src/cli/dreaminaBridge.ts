// The Dreamina bridge: answers the "dreamina-cli:" addresses of API sites by
// running the client. A generation stages its reference media, runs one
// subcommand and, when the client only answered a submit id, polls
// `query_result` until the files are there. A task the vendor accepted is
// never submitted again here: every failure tells the user to look on the
// vendor's site instead of generating again (which would be paid again).
import { errorText, hostPlatform, hostSeparator, invoke, parseBase64 } from '@/host';
import { estimateAudioSeconds } from './audioDuration';
import { abortableSleep } from '@/shell/util';
import { jsonResponse, textResponse } from './cliTypes';
import { dreaminaAbortError, runDreamina } from './dreaminaClient';
import { fileExtension } from '@/shell/text/fileNames';

export const TASK_ID_HEADER = 'X-Palvo-Task-Id';

const SUBCOMMANDS = ['text2image', 'image2image', 'text2video', 'image2video', 'multimodal2video', 'query_result'];
const FAILED_STATES = new Set(['failed', 'fail', 'error', 'cancelled', 'canceled', 'expired', 'reject', 'rejected']);

export const DREAMINA_LIMITS = {
  imageRunMs: 120_000,
  videoRunMs: 180_000,
  queryRunMs: 45_000,
  imageDeadlineS: 1_800,
  videoDeadlineS: 86_400,
  successesWithoutFiles: 5,
  excerptChars: 240,
  reasonChars: 200,
} as const;

/** The pause between two polls, by the time polling has run. */
export function dreaminaPollPauseMs(elapsedMs: number): number {
  if (elapsedMs < 5 * 60_000) return 5_000;
  if (elapsedMs < 30 * 60_000) return 15_000;
  return 60_000;
}

export interface DreaminaSentinelBody {
  subcommand?: string;
  kind?: string;
  prompt?: string;
  model_version?: string;
  ratio?: string;
  resolution_type?: string;
  generate_num?: number;
  duration?: number | string;
  video_resolution?: string;
  images?: string[];
  videos?: string[];
  audios?: string[];
  audioMaxSeconds?: number;
  audioClipSeconds?: [number, number];
  submit_id?: string;
}

interface ModelLimits {
  images: number;
  videos: number;
  audios: number;
  audioAlone: boolean;
}

export function dreaminaModelLimits(modelVersion: string | undefined): ModelLimits {
  return modelVersion === 'seedance2.5'
    ? { images: 30, videos: 10, audios: 10, audioAlone: true }
    : { images: 9, videos: 3, audios: 3, audioAlone: false };
}

const str = (v: unknown): string => (v === undefined || v === null ? '' : String(v));
const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

function wantedCount(body: DreaminaSentinelBody): number {
  const n = Number(body.generate_num);
  if (body.kind !== 'image' || typeof body.generate_num !== 'number' || !(n > 1)) return 1;
  return Math.min(10, Math.max(1, Math.trunc(n)));
}

// ---- output reading ------------------------------------------------------------

function quotedValue(output: string, key: string): string | undefined {
  const re = new RegExp(`"${key}"\\s*:\\s*"((?:[^"\\\\]|\\\\.)*)"`, 'i');
  const m = re.exec(output);
  return m ? m[1] : undefined;
}

function unescapeJsonText(raw: string): string {
  return raw
    .replace(/\\u([0-9a-fA-F]{4})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
    .replace(/\\(.)/g, '$1');
}

export function dreaminaSubmitId(output: string): string {
  const quoted = quotedValue(output, 'submit_id');
  if (quoted !== undefined && quoted.trim()) return quoted.trim();
  const uuid = /\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b/.exec(output);
  return uuid ? uuid[0] : '';
}

const taskState = (output: string): string => (quotedValue(output, 'gen_status') ?? '').trim().toLowerCase();

const failReason = (output: string): string => {
  const raw = quotedValue(output, 'fail_reason');
  return raw === undefined ? '' : unescapeJsonText(raw).slice(0, DREAMINA_LIMITS.reasonChars);
};

const MEDIA_EXT = /\.(png|jpe?g|webp|mp4|mov|webm)$/i;
const WINDOWS_PATH = /(?<![A-Za-z0-9:/])[A-Za-z]:[\\/][^\s"']*?\.(?:png|jpe?g|webp|mp4|mov|webm)(?![A-Za-z0-9])/i;
// Any absolute path with a media extension (not the tail of an address or a word).
const POSIX_PATH = /(?<![\w:/])\/[^\s"'\\]*?\.(?:png|jpe?g|webp|mp4|mov|webm)(?![A-Za-z0-9])/i;

const hostForm = (path: string): string => (hostPlatform() === 'windows' ? path.replace(/\//g, '\\') : path);

/** The media paths an output names: every quoted "path" value, then one bare path. */
export function dreaminaArtifactPaths(output: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  const take = (path: string): void => {
    if (!MEDIA_EXT.test(path) || seen.has(path.toLowerCase())) return;
    seen.add(path.toLowerCase());
    out.push(path);
  };
  for (const m of output.matchAll(/"path"\s*:\s*"((?:[^"\\]|\\.)*)"/gi)) take(hostForm(unescapeJsonText(m[1]!)));
  const bare = WINDOWS_PATH.exec(output) ?? POSIX_PATH.exec(output);
  if (bare) take(hostForm(bare[0]));
  return out;
}

function mediaType(kind: string, path: string): string {
  const ext = fileExtension(path, { alphanumeric: true });
  if (kind === 'image') {
    if (ext === 'jpg' || ext === 'jpeg') return 'image/jpeg';
    if (ext === 'webp') return 'image/webp';
    return 'image/png';
  }
  if (ext === 'mov') return 'video/quicktime';
  if (ext === 'webm') return 'video/webm';
  return 'video/mp4';
}

function blobToDataUri(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no data')));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

/**
 * One artifact as a data URI. A file inside the download folder is read as
 * raw bytes below that folder (the host refuses any step out of it, links
 * included), which is the fast road for large files; anything else, or any
 * failure there, goes through the client's confined artifact reader.
 */
async function readArtifact(kind: string, path: string, folder: string): Promise<string> {
  const type = mediaType(kind, path);
  const base = folder.replace(/[\\/]+$/, '');
  if (base && path.startsWith(`${base}${hostSeparator()}`)) {
    const rel = path.slice(base.length + 1);
    if (!rel.split(/[\\/]/).includes('..')) {
      try {
        const bytes = await invoke('fs_read_bytes_raw', { root: base, rel });
        if (bytes instanceof ArrayBuffer) return await blobToDataUri(new Blob([bytes], { type }));
      } catch {
        // the confined reader below decides
      }
    }
  }
  return `data:${type};base64,${String(await invoke('dreamina_read_artifact_base64', { path }))}`;
}

async function readArtifacts(kind: string, output: string, folder = ''): Promise<Array<{ path: string; uri: string }>> {
  // Read side by side, kept in the output's order.
  const read = await Promise.all(
    dreaminaArtifactPaths(output).map(async (path) => {
      try {
        return { path, uri: await readArtifact(kind, path, folder) };
      } catch {
        return null; // a file that cannot be read is left out
      }
    }),
  );
  return read.filter((a): a is { path: string; uri: string } => a !== null);
}

/** The artifacts an output names, read back as data URIs; unreadable ones are skipped. */
export async function collectDreaminaArtifacts(kind: string, output: string): Promise<string[]> {
  return (await readArtifacts(kind, output)).map((a) => a.uri);
}

// ---- arguments -------------------------------------------------------------------

async function stageDreaminaRefs(uris: string[], mediaKind: 'image' | 'video' | 'audio'): Promise<string[]> {
  const paths: string[] = [];
  for (const uri of uris) {
    const base64 = uri.replace(/^data:[^,]*?;base64,/, '');
    paths.push(String(await invoke('dreamina_stage_ref', { base64, mediaKind })));
  }
  return paths;
}

const oneDecimal = (n: number): string => n.toFixed(1);

async function checkAudio(paths: string[], body: DreaminaSentinelBody): Promise<void> {
  const max = typeof body.audioMaxSeconds === 'number' ? body.audioMaxSeconds : undefined;
  const clip = Array.isArray(body.audioClipSeconds) && body.audioClipSeconds.length >= 2 ? body.audioClipSeconds : undefined;
  if (max === undefined && !clip) return;
  let total = 0;
  for (const [i, path] of paths.entries()) {
    let bytes: Uint8Array = new Uint8Array(0);
    try {
      const uri = String(await invoke('fs_read_absolute_data_uri', { path }));
      const comma = uri.indexOf(',');
      bytes = parseBase64(comma >= 0 ? uri.slice(comma + 1) : uri);
    } catch {
      // unreadable counts as no bytes
    }
    const seconds = estimateAudioSeconds(bytes);
    if (seconds === 0) continue;
    total += seconds;
    if (clip && (seconds < clip[0] || seconds > clip[1])) {
      throw new Error(
        `第 ${i + 1} 段音频时长约 ${oneDecimal(seconds)} 秒超出该模型允许区间（${clip[0]}–${clip[1]} 秒），已在本地拦下未提交：请调整音频素材后重试`,
      );
    }
  }
  if (max !== undefined && total > max) {
    throw new Error(`音频总时长约 ${oneDecimal(total)} 秒超出该模型上限（最长 ${max} 秒），已在本地拦下未提交：请缩短台词或减少音频素材后重试`);
  }
}

/** The client's arguments for a generation (reference media staged on the way). */
export async function buildDreaminaArgs(body: DreaminaSentinelBody): Promise<string[]> {
  const sub = str(body.subcommand);
  const prompt = `--prompt=${str(body.prompt)}`;
  const model = `--model_version=${str(body.model_version)}`;
  if (body.kind === 'image') {
    const images = await stageDreaminaRefs(list(body.images), 'image');
    const args = [sub, prompt, model, `--ratio=${str(body.ratio)}`, `--resolution_type=${str(body.resolution_type)}`, '--poll=60'];
    const n = Math.trunc(Number(body.generate_num));
    if (n > 1) args.push(`--generate_num=${Math.min(10, n)}`);
    if (sub === 'image2image' && images.length) args.push('--images', images.join(','));
    return args;
  }
  const videoArgs = [sub, prompt, model, `--duration=${str(body.duration)}`, `--video_resolution=${str(body.video_resolution)}`, '--poll=120'];
  if (sub === 'multimodal2video') {
    const limits = dreaminaModelLimits(body.model_version);
    const images = await stageDreaminaRefs(list(body.images), 'image');
    const videos = await stageDreaminaRefs(list(body.videos), 'video');
    const audios = await stageDreaminaRefs(list(body.audios), 'audio');
    if (!images.length && !videos.length && !(limits.audioAlone && audios.length)) {
      throw new Error('即梦全能参考至少需要 1 张图片或 1 段视频参考');
    }
    await checkAudio(audios, body);
    if (str(body.ratio)) videoArgs.push(`--ratio=${str(body.ratio)}`);
    for (const p of images.slice(0, limits.images)) videoArgs.push(`--image=${p}`);
    for (const p of videos.slice(0, limits.videos)) videoArgs.push(`--video=${p}`);
    for (const p of audios.slice(0, limits.audios)) videoArgs.push(`--audio=${p}`);
    return videoArgs;
  }
  const images = await stageDreaminaRefs(list(body.images), 'image');
  if (sub === 'image2video' && images.length) videoArgs.push('--image', images[0]!);
  return videoArgs;
}

// ---- answers ---------------------------------------------------------------------

const taskHeader = (taskId: string): Record<string, string> => (taskId ? { [TASK_ID_HEADER]: taskId } : {});

function mediaResponse(kind: string, uris: string[], taskId: string): Response {
  if (!uris.length) return textResponse(502, '即梦产物为空', taskHeader(taskId));
  if (kind !== 'image' || uris.length === 1) return textResponse(200, uris[0]!, taskHeader(taskId));
  return jsonResponse(200, uris, taskHeader(taskId));
}

class PollFailure extends Error {}

/** Polls `query_result` until the wanted files are there; throws PollFailure with the user's message. */
export async function pollDreaminaResult(kind: string, submitId: string, signal: AbortSignal | undefined, wanted: number): Promise<string[]> {
  const folder = String(await invoke('dreamina_ensure_artifact_dir'));
  const started = Date.now();
  const deadline = started + (kind === 'image' ? DREAMINA_LIMITS.imageDeadlineS : DREAMINA_LIMITS.videoDeadlineS) * 1000;
  let state = '';
  let excerpt = '';
  let successes = 0;
  const foundSoFar = new Map<string, string>();
  const checkAbort = (): void => {
    if (signal?.aborted) throw dreaminaAbortError(signal);
  };
  const pause = (): Promise<void> => abortableSleep(dreaminaPollPauseMs(Date.now() - started), signal, () => dreaminaAbortError(signal));
  const excerptNote = (): string => (excerpt ? ` 输出摘要：${excerpt}` : '');
  while (Date.now() < deadline) {
    checkAbort();
    let result;
    try {
      result = await runDreamina(['query_result', `--submit_id=${submitId}`, `--download_dir=${folder}`], '', {
        signal,
        timeoutMs: DREAMINA_LIMITS.queryRunMs,
      });
    } catch (error) {
      if (signal?.aborted || (error instanceof Error && error.name === 'AbortError')) throw error;
      excerpt = errorText(error, { nullText: '' }).slice(0, DREAMINA_LIMITS.excerptChars);
      await pause();
      continue;
    }
    checkAbort();
    const output = `${result.stdout}\n${result.stderr}`.trim();
    if (!output && result.code !== 0) excerpt = `query_result exit=${result.code}`;
    if (output) {
      excerpt = output.slice(0, DREAMINA_LIMITS.excerptChars);
      state = taskState(output) || state;
      const read = await readArtifacts(kind, output, folder);
      for (const a of read) foundSoFar.set(a.path.toLowerCase(), a.uri);
      const found = read.map((a) => a.uri);
      if (found.length >= wanted) return found.slice(0, wanted);
      if (wanted === 1 && found.length >= 1) return found;
      if (FAILED_STATES.has(state)) {
        const reason = failReason(output);
        throw new PollFailure(`即梦任务失败（submit_id=${submitId}，gen_status=${state}${reason ? `，原因：${reason}` : ''}）`);
      }
      if (state === 'success') {
        successes += 1;
        if (successes >= DREAMINA_LIMITS.successesWithoutFiles) {
          if (foundSoFar.size) return [...foundSoFar.values()];
          throw new PollFailure(
            `即梦任务已成功但未能下载本地文件（submit_id=${submitId}，期望 ${wanted} 张）。请检查网络后到即梦官网下载；切勿在本软件对同一分镜再次点生成（会重新提交并再次扣积分）。${excerptNote()}`,
          );
        }
      } else {
        successes = 0;
      }
    }
    await pause();
  }
  const minutes = Math.round((Date.now() - started) / 60_000);
  throw new PollFailure(
    `即梦任务超时未取到本地产物（submit_id=${submitId}${state ? `，最后状态=${state}` : ''}，已等待约 ${minutes} 分钟，期望 ${wanted} 张）。任务可能仍在生成，请稍后在即梦官网查看；本软件不会自动重试以免重复扣积分。${excerptNote()}`,
  );
}

async function pollAndAnswer(kind: string, submitId: string, signal: AbortSignal | undefined, wanted: number): Promise<Response> {
  try {
    return mediaResponse(kind, await pollDreaminaResult(kind, submitId, signal, wanted), submitId);
  } catch (error) {
    if (error instanceof PollFailure) return textResponse(502, error.message, taskHeader(submitId));
    throw error;
  }
}

/** Answers one bridge request; an abort is thrown as "AbortError", every other failure is a response. */
export async function handleDreaminaSentinel(_url: string, init: { body?: string }, signal?: AbortSignal): Promise<Response> {
  if (signal?.aborted) throw dreaminaAbortError(signal);
  let body: DreaminaSentinelBody;
  try {
    const parsed: unknown = JSON.parse(init.body ?? '{}');
    body = (parsed && typeof parsed === 'object' ? parsed : {}) as DreaminaSentinelBody;
  } catch {
    return textResponse(400, '即梦哨兵请求体解析失败');
  }
  const sub = body.subcommand;
  if (typeof sub !== 'string' || !SUBCOMMANDS.includes(sub)) {
    return textResponse(400, `即梦哨兵只接受生成类子命令，收到：${sub === undefined || sub === null ? '（空）' : String(sub)}`);
  }
  const kind = str(body.kind);
  const wanted = wantedCount(body);
  try {
    if (sub === 'query_result') {
      const id = str(body.submit_id).trim();
      if (!id) return textResponse(400, '即梦取回缺少 submit_id');
      return await pollAndAnswer(kind, id, signal, wanted);
    }
    const args = await buildDreaminaArgs(body);
    if (signal?.aborted) throw dreaminaAbortError(signal);
    const result = await runDreamina(args, '', {
      signal,
      timeoutMs: kind === 'image' ? DREAMINA_LIMITS.imageRunMs : DREAMINA_LIMITS.videoRunMs,
    });
    if (signal?.aborted) throw dreaminaAbortError(signal);
    const output = `${result.stdout}\n${result.stderr}`.trim();
    const taskId = dreaminaSubmitId(output);
    const found = await collectDreaminaArtifacts(kind, output);
    if (found.length >= wanted) return mediaResponse(kind, found, taskId);
    if (taskId) return await pollAndAnswer(kind, taskId, signal, wanted);
    if (result.code !== 0) return textResponse(502, output || '即梦 CLI 执行失败（无输出）');
    return textResponse(
      502,
      `未能从即梦 CLI 输出解析出产物路径或 submit_id（任务状态未知）。输出摘要：${output ? output.slice(0, DREAMINA_LIMITS.excerptChars) : '（无输出）'}`,
    );
  } catch (error) {
    if (signal?.aborted || (error instanceof Error && error.name === 'AbortError')) throw error;
    return textResponse(500, errorText(error, { nullText: '' }) || '即梦 CLI 桥异常');
  }
}
