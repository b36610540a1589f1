// The page's network client. `apiFetch` is a drop-in `fetch` for page
// modules: addresses on this machine and the maker's own site go through the
// framework's HTTP plug-in; everything else goes through the host's
// `gated_fetch` (streamed into a standard Response, cancellable, audited).
// `downloadExternalDataUri` fetches one media file as a data URI.
import { closeChannel, errorText, invoke, isDesktopHost, openChannel } from '@/host';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { MAKER_WEB_BASE } from '@/shell/storageKeys';
import { auditTarget, summarizeBody, writeNetworkAudit } from './networkAudit';

export type HeaderPairs = Array<[string, string]>;

/** Options of the framework's HTTP plug-in fetch: fetch options and a proxy. */
export type PluginFetchInit = RequestInit & { proxy?: { all: string } };
export type PluginFetch = (url: string, init: PluginFetchInit) => Promise<Response>;

export const PLUGIN_HTTP_MISSING_TEXT = 'HTTP 插件尚未接入，无法请求本机或官网地址';
const ABORT_TEXT = 'The operation was aborted.';
const FRAME_BODY_CHARS = 64 * 1024;
const ID_WRAP = 9_007_199_254_740_991;
const B64_SLICE = 32_768;

// The framework's HTTP plug-in is installed by its bridge; until then the
// plug-in road fails with a clear text.
let pluginFetch: PluginFetch = () => Promise.reject(new Error(PLUGIN_HTTP_MISSING_TEXT));

/** Installs the HTTP plug-in's fetch (the window bridge, or tests). */
export function setPluginFetch(fn: PluginFetch | null): void {
  pluginFetch = fn ?? (() => Promise.reject(new Error(PLUGIN_HTTP_MISSING_TEXT)));
}

let idCounter = 0;

function nextRequestId(): string {
  idCounter = (idCounter + 1) % ID_WRAP;
  return `api-${Date.now().toString(36)}-${idCounter.toString(36)}`;
}

function downloadId(): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `dl-${Date.now().toString(36)}-${tail}`;
}

/** Addresses on this machine (wider than the host's loopback test). */
export function isLocalUrl(url: string): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  host = host.replace(/^\[/, '').replace(/\]$/, '');
  return host === 'localhost' || host === '0.0.0.0' || host === '::1' || host.endsWith('.localhost') || host.startsWith('127.');
}

function isMakerSite(url: string): boolean {
  return url === MAKER_WEB_BASE || url.startsWith(`${MAKER_WEB_BASE}/`);
}

/** The custom proxy of the configuration, or null. */
function customProxy(): string | null {
  const cfg = peekRuntimeConfig();
  if (!cfg || cfg.netMode !== 'proxy') return null;
  const proxy = (cfg.proxyUrl ?? '').trim();
  return proxy ? proxy : null;
}

/** The relay address of a URL for a page running in a plain browser. */
export function realUrl(url: string): string {
  const cfg = peekRuntimeConfig();
  const base =
    cfg && cfg.netMode === 'proxy' && cfg.proxyUrl ? cfg.proxyUrl.replace(/\/+$/, '') : (globalThis.location?.origin ?? '');
  return `${base}/api?url=${encodeURIComponent(url)}`;
}

/** Resolves after the next animation frame and a zero-delay timer. */
export function yieldFrame(): Promise<void> {
  return new Promise((resolve) => {
    const after = (): void => void setTimeout(resolve, 0);
    if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(after);
    else setTimeout(after, 16);
  });
}

function abortError(signal?: AbortSignal | null): Error {
  const reason: unknown = signal?.reason;
  if (reason instanceof Error) return reason;
  if (typeof DOMException === 'function') return new DOMException(ABORT_TEXT, 'AbortError');
  const e = new Error(ABORT_TEXT);
  e.name = 'AbortError';
  return e;
}

function headerPairs(headers: HeadersInit | undefined): HeaderPairs {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map((pair) => [String(pair[0]), String(pair[1])]);
  return Object.keys(headers).map((k) => [k, String((headers as Record<string, unknown>)[k])]);
}

/** Standard base64, in slices so that large bodies do not overflow the call stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + B64_SLICE));
  }
  return btoa(binary);
}

const B64_VALUES = (() => {
  const table = new Uint8Array(128);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/** The number of bytes a standard base64 text stands for. */
function decodedLength(b64: string): number {
  let len = b64.length;
  while (len > 0 && b64.charCodeAt(len - 1) === 61) len--; // "="
  return (len * 3) >> 2;
}

type NativeBase64Target = Uint8Array & { setFromBase64?: (text: string) => { read: number; written: number } };

/**
 * Decodes standard base64 (from the host, so well formed) into `out` from
 * `at` on; answers the number of bytes written. The engine's own decoder
 * when it has one, else a table without a binary string.
 */
function decodeBase64Into(b64: string, out: Uint8Array, at: number): number {
  const target = out.subarray(at) as NativeBase64Target;
  if (typeof target.setFromBase64 === 'function') return target.setFromBase64(b64).written;
  let len = b64.length;
  while (len > 0 && b64.charCodeAt(len - 1) === 61) len--;
  const t = B64_VALUES;
  let o = at;
  let i = 0;
  for (; i + 4 <= len; i += 4) {
    const v =
      (t[b64.charCodeAt(i) & 127]! << 18) |
      (t[b64.charCodeAt(i + 1) & 127]! << 12) |
      (t[b64.charCodeAt(i + 2) & 127]! << 6) |
      t[b64.charCodeAt(i + 3) & 127]!;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  if (len - i >= 2) {
    const v = (t[b64.charCodeAt(i) & 127]! << 18) | (t[b64.charCodeAt(i + 1) & 127]! << 12) |
      (len - i === 3 ? t[b64.charCodeAt(i + 2) & 127]! << 6 : 0);
    out[o++] = v >> 16;
    if (len - i === 3) out[o++] = (v >> 8) & 255;
  }
  return o - at;
}

/** Standard base64 text (from the host), or several decoded one after another, as one buffer. */
export function base64ToBytes(b64: string | readonly string[]): Uint8Array {
  const parts = typeof b64 === 'string' ? [b64] : b64;
  let total = 0;
  for (const part of parts) total += decodedLength(part);
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) at += decodeBase64Into(part, out, at);
  return out;
}

interface PreparedBody {
  bodyText: string | null;
  bodyB64: string | null;
  headers: HeaderPairs;
}

async function prepareBody(url: string, init: RequestInit): Promise<PreparedBody> {
  const signal = init.signal;
  if (signal?.aborted) throw abortError(signal);
  const headers = headerPairs(init.headers);
  const body = init.body;
  if (body === null || body === undefined) return { bodyText: null, bodyB64: null, headers };
  if (typeof body === 'string') {
    if (!headers.some(([name]) => name.toLowerCase() === 'content-type')) {
      headers.push(['content-type', 'text/plain;charset=UTF-8']);
    }
    return { bodyText: body, bodyB64: null, headers };
  }
  // Bytes, forms, parameters, blobs and streams: let a Request encode them
  // (with the content type it derives, a multipart boundary for example).
  const streamed = typeof ReadableStream === 'function' && body instanceof ReadableStream;
  const request = new Request(url, {
    method: init.method ?? 'POST',
    headers: init.headers,
    body,
    ...(streamed ? { duplex: 'half' } : {}),
  } as RequestInit);
  const bytes = new Uint8Array(await request.arrayBuffer());
  if (signal?.aborted) throw abortError(signal);
  return { bodyText: null, bodyB64: bytesToBase64(bytes), headers: [...request.headers.entries()] };
}

interface FetchEventMessage {
  event?: string;
  data?: { status?: number; headers?: HeaderPairs; chunk?: string; message?: string };
}

/** One request through the host's gated_fetch, answered at its meta message. */
async function gatedStreamFetch(url: string, init: RequestInit, proxy: string | null): Promise<Response> {
  const prepared = await prepareBody(url, init);
  if ((prepared.bodyText?.length ?? 0) + (prepared.bodyB64?.length ?? 0) > FRAME_BODY_CHARS) await yieldFrame();
  const requestId = nextRequestId();
  const signal = init.signal ?? null;

  return new Promise<Response>((resolve, reject) => {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let resolved = false;
    let finished = false;
    let invoked = false;
    // The channel's handler is dropped once the stream ends, fails or is
    // cancelled: nothing after that is read.
    let onEvent: string | null = null;
    const release = (): void => {
      if (onEvent !== null) closeChannel(onEvent);
      onEvent = null;
    };
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        // The reader gave up on the body: stop the host's request too.
        if (finished) return;
        finished = true;
        pendingChunks = [];
        if (invoked) void invoke('cancel_gated_fetch', { requestId }).catch(() => {});
        signal?.removeEventListener('abort', onAbort);
        release();
      },
    });
    // Body chunks that arrive in one run of the host's messages are decoded
    // into one buffer and handed to the stream once, when the run is over.
    let pendingChunks: string[] = [];
    const flushChunks = (): void => {
      if (pendingChunks.length === 0) return;
      const chunks = pendingChunks;
      pendingChunks = [];
      try {
        controller.enqueue(base64ToBytes(chunks));
      } catch {
        // chunks that cannot be appended are dropped
      }
    };

    const fail = (error: Error): void => {
      if (!resolved) {
        resolved = true;
        reject(error);
      } else {
        try {
          controller.error(error);
        } catch {
          // the stream is already closed or errored
        }
      }
    };
    const onAbort = (): void => {
      if (finished) return;
      finished = true;
      pendingChunks = [];
      const error = abortError(signal);
      if (invoked) void invoke('cancel_gated_fetch', { requestId }).catch(() => {});
      fail(error);
      signal?.removeEventListener('abort', onAbort);
      release();
    };
    signal?.addEventListener('abort', onAbort);

    const onMessage = (raw: unknown): void => {
      if (finished) return;
      const msg = raw as FetchEventMessage;
      if (msg.event === 'meta') {
        const headers = new Headers();
        for (const [name, value] of msg.data?.headers ?? []) {
          try {
            headers.set(name, value);
          } catch {
            // a pair the Headers object refuses is skipped
          }
        }
        const status = Number(msg.data?.status);
        const noBody = status === 204 || status === 205 || status === 304;
        let response: Response;
        try {
          response = new Response(noBody ? null : stream, { status, headers });
        } catch (e) {
          finished = true;
          signal?.removeEventListener('abort', onAbort);
          release();
          fail(e instanceof Error ? e : new Error(String(e)));
          return;
        }
        resolved = true;
        resolve(response);
      } else if (msg.event === 'data') {
        if (pendingChunks.length === 0) queueMicrotask(flushChunks);
        pendingChunks.push(msg.data?.chunk ?? '');
      } else if (msg.event === 'end') {
        finished = true;
        flushChunks();
        try {
          controller.close();
        } catch {
          // nobody reads a body-less response's stream
        }
        signal?.removeEventListener('abort', onAbort);
        release();
      } else {
        finished = true;
        pendingChunks = [];
        fail(new Error(msg.data?.message || '请求失败'));
        signal?.removeEventListener('abort', onAbort);
        release();
      }
    };

    if (signal?.aborted) {
      onAbort();
      return;
    }
    let marker: string;
    try {
      marker = openChannel(onMessage);
      onEvent = marker;
    } catch (e) {
      finished = true;
      signal?.removeEventListener('abort', onAbort);
      fail(e instanceof Error ? e : new Error(String(e)));
      return;
    }
    invoked = true;
    invoke('gated_fetch', {
      requestId,
      url,
      method: init.method ?? 'GET',
      headers: prepared.headers,
      body: null,
      bodyText: prepared.bodyText,
      bodyB64: prepared.bodyB64,
      proxy,
      onEvent: marker,
    }).catch((reason: unknown) => {
      // A failed call sends nothing more that is read.
      release();
      if (finished) return;
      finished = true;
      signal?.removeEventListener('abort', onAbort);
      fail(new Error(errorText(reason)));
    });
  });
}

/** A drop-in `fetch` that sends outside requests through the host's gateway. */
export function apiFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  return fetchOnRoad(input, init, false);
}

/**
 * apiFetch on the gated road whatever the address: for the benchmarks, which
 * serve the body from this machine (installed only under automation).
 */
export function apiFetchGated(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  return fetchOnRoad(input, init, true);
}

async function fetchOnRoad(input: string | URL | Request, init: RequestInit, forceGated: boolean): Promise<Response> {
  if (typeof Request === 'function' && input instanceof Request) {
    // A Request carries its own parts; the options given beside it win.
    const request = input;
    init = { method: request.method, headers: request.headers, signal: request.signal, ...init };
    if (init.body === undefined && request.body) init.body = await request.clone().arrayBuffer();
    input = request.url;
  }
  const url = String(input);
  const signal = init.signal;
  if (signal?.aborted) throw abortError(signal);
  const local = isLocalUrl(url);
  const gated = forceGated || (!local && !isMakerSite(url));
  const target = gated ? auditTarget(url) : '';
  const method = init.method ?? 'GET';
  if (gated) {
    writeNetworkAudit({ phase: 'request', target, method, body: summarizeBody(init.body) });
    if (signal?.aborted) throw abortError(signal);
  }
  const proxy = customProxy();
  if (isDesktopHost()) {
    if (!gated) return pluginFetch(url, proxy && !local ? { ...init, proxy: { all: proxy } } : init);
    try {
      const response = await gatedStreamFetch(url, init, proxy);
      writeNetworkAudit({ phase: 'response', target, method, status: response.status, ok: response.ok });
      return response;
    } catch (e) {
      writeNetworkAudit({ phase: 'error', target, method, message: e instanceof Error ? e.message : String(e) });
      throw e;
    }
  }
  const response = await globalThis.fetch(realUrl(url), init);
  if (gated) writeNetworkAudit({ phase: 'response', target, method, status: response.status, ok: response.ok });
  return response;
}

export interface DownloadOptions {
  signal?: AbortSignal;
  requestId?: string;
}

export const NO_IMAGE_DATA_TEXT = 'Media download returned no image data.';

/** Fetches one media file (an image a provider answered as a URL) as a data URI. */
export async function downloadExternalDataUri(url: string, options: DownloadOptions = {}): Promise<string> {
  const { signal } = options;
  if (signal?.aborted) throw abortError(signal);
  const target = auditTarget(url);
  writeNetworkAudit({ phase: 'request', target, method: 'GET', body: null });
  if (signal?.aborted) throw abortError(signal);

  if (!isDesktopHost()) {
    const response = await apiFetch(url, { method: 'GET', signal });
    if (!response.ok) throw new Error(`Media download failed with status ${response.status}.`);
    const bytes = new Uint8Array(await response.arrayBuffer());
    let mime = (response.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    if (!mime || mime === 'application/octet-stream' || mime === 'binary/octet-stream') mime = 'image/jpeg';
    writeNetworkAudit({ phase: 'response', target, method: 'GET', status: response.status, ok: true });
    return `data:${mime};base64,${bytesToBase64(bytes)}`;
  }

  const requestId = options.requestId ?? downloadId();
  const onAbort = (): void => void invoke('cancel_gated_fetch', { requestId }).catch(() => {});
  signal?.addEventListener('abort', onAbort);
  const proxy = customProxy();
  try {
    const answer = await invoke<unknown>('gated_download_data_uri', {
      url,
      proxy: proxy && !isLocalUrl(url) ? proxy : '',
      requestId,
    });
    if (typeof answer !== 'string' || !answer.startsWith('data:')) throw new Error(NO_IMAGE_DATA_TEXT);
    writeNetworkAudit({ phase: 'response', target, method: 'GET', status: 200, ok: true });
    return answer;
  } catch (e) {
    const error = e instanceof Error ? e : new Error(errorText(e));
    if (!signal?.aborted) writeNetworkAudit({ phase: 'error', target, method: 'GET', message: error.message });
    throw error;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
