// HTTP to one ComfyUI server: authentication headers, a per-request time-out,
// one error class with a few kinds, and the read-only calls that connection
// tests and scheduling need. Servers on this machine go through the host's
// loopback command (large answers through its streamed road), every other
// server through the gateway.
import { invoke, isDesktopHost } from '@/host/invoke';
import { apiFetch } from '@/net/apiFetch';
import { gatedStreamFetch, nextRequestId } from '@/net/gatedStream';
import { bytesToBase64, errorText } from '@/host';

export type ComfyErrorKind = 'aborted' | 'unreachable' | 'auth' | 'http' | 'malformed';

export class ComfyUIError extends Error {
  readonly kind: ComfyErrorKind;
  readonly status?: number;
  constructor(kind: ComfyErrorKind, message: string, status?: number) {
    super(message);
    this.name = 'ComfyUIError';
    this.kind = kind;
    if (status !== undefined) this.status = status;
  }
}

export const ABORTED_TEXT = '已取消';
export const abortedError = (): ComfyUIError => new ComfyUIError('aborted', ABORTED_TEXT);

export function checkAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortedError();
}

/** Races a request against cancellation, so the caller stops waiting at once. */
export function withSignal<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  checkAborted(signal);
  return new Promise<T>((resolve, reject) => {
    const onAbort = (): void => reject(abortedError());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (v) => {
        signal.removeEventListener('abort', onAbort);
        resolve(v);
      },
      (e) => {
        signal.removeEventListener('abort', onAbort);
        reject(signal.aborted ? abortedError() : e);
      },
    );
  });
}

export type ComfyAuthType = 'none' | 'basic' | 'header';

export interface ComfyAuth {
  authType: ComfyAuthType;
  username?: string;
  credential?: string;
}

/** The fields of an instance the client reads. */
export interface ComfyTarget {
  address: string;
  authType: ComfyAuthType;
  authUsername?: string;
  timeoutMs?: number;
}

export const DEFAULT_TIMEOUT_MS = 120_000;
export const PROBE_MODEL_FOLDERS = [
  'checkpoints',
  'loras',
  'vae',
  'clip',
  'unet',
  'diffusion_models',
  'controlnet',
  'upscale_models',
  'embeddings',
] as const;

export interface ComfyResponse {
  status: number;
  ok: boolean;
  contentType: string;
  bytes: Uint8Array;
  text(): string;
}

export interface ComfyProbe {
  nodeCount: number;
  models: Record<string, string[]>;
  lastProbedAt: number;
}

export function normalizeComfyAddress(address: string): string {
  return String(address ?? '').trim().replace(/\/+$/, '');
}

export function checkComfyAddress(address: string): string | null {
  const trimmed = String(address ?? '').trim();
  if (!trimmed) return '请填写实例地址';
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return '地址格式不对，需要形如 http://127.0.0.1:8188';
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return '只支持 http:// 或 https:// 地址';
  if (!url.hostname) return '地址缺少主机名';
  return null;
}

export function comfyAuthHeaders(auth: ComfyAuth): Record<string, string> {
  const secret = auth.credential ?? '';
  if (auth.authType === 'basic') {
    if (!secret) return {};
    return { Authorization: `Basic ${bytesToBase64(new TextEncoder().encode(`${auth.username ?? ''}:${secret}`))}` };
  }
  if (auth.authType === 'header') {
    const name = (auth.username ?? '').trim();
    if (!name || !secret) return {};
    return { [name]: secret };
  }
  return {};
}

function hostOf(url: string): string | null {
  try {
    return new URL(url).hostname.toLowerCase().replace(/^\[/, '').replace(/\]$/, '');
  } catch {
    return null;
  }
}

export function isLoopbackAddress(url: string): boolean {
  const host = hostOf(url);
  if (host === null) return false;
  return host === 'localhost' || host === '::1' || host === '0.0.0.0' || host.startsWith('127.') || host.endsWith('.localhost');
}

/**
 * The address a local request really goes to: names under ".localhost" mean
 * this machine, which the host's loopback command knows as "localhost". A
 * listen-on-all address (0.0.0.0) is no address to connect to: it stays as
 * given and the host refuses it, so the user is told to enter a real one.
 */
export function loopbackTarget(url: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return url;
  }
  if (!parsed.hostname.toLowerCase().endsWith('.localhost')) return url;
  parsed.hostname = 'localhost';
  return parsed.toString();
}

export interface ComfyRequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array | null;
  /**
   * The answer may be large (an output file): a server on this machine is
   * then read over the host's streamed road, which carries the body in
   * base64 pieces and can be cancelled, instead of the loopback command,
   * whose answer lists every byte as a number.
   */
  large?: boolean;
  /** The caller's time-out: a request on this machine ends in the host then too. */
  timeoutMs?: number;
}

function makeResponse(status: number, contentType: string, bytes: Uint8Array): ComfyResponse {
  return {
    status,
    ok: status >= 200 && status <= 299,
    contentType,
    bytes,
    text: () => new TextDecoder().decode(bytes),
  };
}

function bytesFromHost(body: unknown): Uint8Array {
  if (body instanceof Uint8Array) return body;
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (Array.isArray(body)) return Uint8Array.from(body as number[]);
  if (typeof body === 'string') return new TextEncoder().encode(body);
  return new Uint8Array(0);
}

export async function comfyRequest(
  address: string,
  path: string,
  options: ComfyRequestOptions = {},
  signal?: AbortSignal,
): Promise<ComfyResponse> {
  const base = normalizeComfyAddress(address);
  const local = isDesktopHost() && isLoopbackAddress(base);
  const target = local ? loopbackTarget(base).replace(/\/+$/, '') : base;
  const url = target + path;
  const headers: Record<string, string> = {};
  try {
    const origin = new URL(target).origin;
    headers.Origin = origin;
    headers.Referer = `${origin}/`;
  } catch {
    // An address that does not parse sends no origin headers.
  }
  for (const [name, value] of Object.entries(options.headers ?? {})) {
    for (const existing of Object.keys(headers)) if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
    headers[name] = value;
  }
  const method = options.method ?? 'GET';
  const body = options.body ?? null;
  if (local && options.large) {
    const response = await gatedStreamFetch(
      url,
      { method, headers, body: body === null ? undefined : typeof body === 'string' ? body : (body as BodyInit), signal },
      null,
      // The server's credentials (any header name) never follow a hop elsewhere.
      { loopbackOnly: true },
    );
    return makeResponse(response.status, response.headers.get('content-type') ?? '', new Uint8Array(await response.arrayBuffer()));
  }
  if (local) {
    if (signal?.aborted) throw abortedError();
    const bytes = body === null ? null : typeof body === 'string' ? new TextEncoder().encode(body) : body;
    // Cancelling ends the request in the host as well (a server that never
    // answers would otherwise hold it there until the read time-out).
    const requestId = nextRequestId();
    const onAbort = (): void => void invoke('cancel_gated_fetch', { requestId }).catch(() => {});
    signal?.addEventListener('abort', onAbort, { once: true });
    try {
      const answer = await invoke('loopback_fetch', {
        url,
        method,
        headers: Object.entries(headers),
        body: bytes === null ? null : Array.from(bytes),
        requestId,
        ...(options.timeoutMs && options.timeoutMs > 0 ? { timeoutMs: Math.ceil(options.timeoutMs) } : {}),
      });
      return makeResponse(answer.status, answer.contentType ?? '', bytesFromHost(answer.body));
    } catch (e) {
      if (signal?.aborted) throw abortedError();
      throw e;
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  }
  const response = await apiFetch(url, {
    method,
    headers,
    body: body === null ? undefined : typeof body === 'string' ? body : (body as BodyInit),
    signal,
  });
  const bytes = new Uint8Array(await response.arrayBuffer());
  return makeResponse(response.status, response.headers.get('content-type') ?? '', bytes);
}

export interface ComfyGetJsonOptions {
  address: string;
  path: string;
  auth: ComfyAuth;
  timeoutMs?: number;
  signal?: AbortSignal;
  method?: string;
}

/** Raises the kind "auth" error for a 401/403 answer. */
export function authFailure(status: number, authType: ComfyAuthType): ComfyUIError {
  const message =
    authType === 'none'
      ? `实例返回 ${status}（拒绝访问）。该地址前面可能有反向代理或网关在拦；若你确实没设口令，请确认填的是 ComfyUI 本身的地址。`
      : `口令被拒（HTTP ${status}），请检查「高级」里填的用户名/口令`;
  return new ComfyUIError('auth', message, status);
}

export async function comfyGetJson(options: ComfyGetJsonOptions): Promise<unknown> {
  const timeoutMs = options.timeoutMs && options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_TIMEOUT_MS;
  const outer = options.signal;
  if (outer?.aborted) throw abortedError();
  const inner = new AbortController();
  let timedOut = false;
  const onAbort = (): void => inner.abort();
  outer?.addEventListener('abort', onAbort);
  const timer = setTimeout(() => {
    timedOut = true;
    inner.abort();
  }, timeoutMs);
  // The race ends the wait at once; the request itself is cancelled behind it.
  const cancelled = new Promise<never>((_, reject) => {
    inner.signal.addEventListener('abort', () => reject(new Error('aborted')));
  });
  cancelled.catch(() => {});
  let response: ComfyResponse;
  try {
    response = await Promise.race([
      comfyRequest(
        options.address,
        options.path,
        { method: options.method ?? 'GET', headers: comfyAuthHeaders(options.auth), timeoutMs },
        inner.signal,
      ),
      cancelled,
    ]);
  } catch (e) {
    if (outer?.aborted) throw abortedError();
    if (timedOut) throw new ComfyUIError('unreachable', `连接超时（${Math.round(timeoutMs / 1000)} 秒）`);
    throw new ComfyUIError('unreachable', `连接不上：${errorText(e)}`);
  } finally {
    clearTimeout(timer);
    outer?.removeEventListener('abort', onAbort);
  }
  if (response.status === 401 || response.status === 403) throw authFailure(response.status, options.auth.authType);
  if (!response.ok) throw new ComfyUIError('http', `实例返回 HTTP ${response.status}`, response.status);
  try {
    return JSON.parse(response.text());
  } catch {
    throw new ComfyUIError('malformed', '返回的不是 JSON，请确认该地址是 ComfyUI 服务');
  }
}

const authOf = (instance: ComfyTarget, credential?: string): ComfyAuth => ({
  authType: instance.authType,
  username: instance.authUsername,
  credential,
});

const isAborted = (e: unknown): boolean => e instanceof ComfyUIError && e.kind === 'aborted';

export async function listComfyModels(
  instance: ComfyTarget,
  credential: string | undefined,
  folders: readonly string[],
  signal?: AbortSignal,
): Promise<Record<string, string[]>> {
  const models: Record<string, string[]> = {};
  for (const folder of folders) {
    try {
      const list = await comfyGetJson({
        address: instance.address,
        path: `/models/${encodeURIComponent(folder)}`,
        auth: authOf(instance, credential),
        timeoutMs: instance.timeoutMs,
        signal,
      });
      if (Array.isArray(list)) models[folder] = list.filter((x): x is string => typeof x === 'string');
    } catch (e) {
      if (isAborted(e)) throw e;
    }
  }
  return models;
}

export async function probeComfyUI(instance: ComfyTarget, credential?: string, signal?: AbortSignal): Promise<ComfyProbe> {
  const info = await comfyGetJson({
    address: instance.address,
    path: '/object_info',
    auth: authOf(instance, credential),
    timeoutMs: instance.timeoutMs,
    signal,
  });
  if (!info || typeof info !== 'object' || Array.isArray(info)) {
    throw new ComfyUIError('malformed', '/object_info 返回结构异常，请确认该地址是 ComfyUI 服务');
  }
  const nodeCount = Object.keys(info).length;
  if (nodeCount === 0) throw new ComfyUIError('malformed', '/object_info 没有返回任何节点，实例可能未就绪');
  const models = await listComfyModels(instance, credential, PROBE_MODEL_FOLDERS, signal);
  return { nodeCount, models, lastProbedAt: Date.now() };
}

export async function comfyGpuName(instance: ComfyTarget, credential?: string, signal?: AbortSignal): Promise<string | undefined> {
  const stats = (await comfyGetJson({
    address: instance.address,
    path: '/system_stats',
    auth: authOf(instance, credential),
    timeoutMs: instance.timeoutMs,
    signal,
  })) as { devices?: unknown } | null;
  const devices = stats && Array.isArray(stats.devices) ? stats.devices : [];
  for (const d of devices) {
    const name = d && typeof d === 'object' ? (d as { name?: unknown }).name : undefined;
    if (typeof name === 'string' && name) return name;
  }
  return undefined;
}

export async function comfyQueueLength(instance: ComfyTarget, credential?: string, signal?: AbortSignal): Promise<number> {
  const queue = (await comfyGetJson({
    address: instance.address,
    path: '/queue',
    auth: authOf(instance, credential),
    timeoutMs: instance.timeoutMs,
    signal,
  })) as { queue_running?: unknown; queue_pending?: unknown } | null;
  const len = (v: unknown): number => (Array.isArray(v) ? v.length : 0);
  return len(queue?.queue_running) + len(queue?.queue_pending);
}
