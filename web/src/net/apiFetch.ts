// The page's network client. `apiFetch` is a drop-in `fetch` for page
// modules that chooses the road: addresses on this machine and the maker's
// own site go through the framework's HTTP plug-in; everything else goes
// through the host's `gated_fetch` (gatedStream.ts: streamed into a standard
// Response, cancellable), audited.
// `downloadExternalDataUri` fetches one media file as a data URI.
import { bytesToBase64, errorText, invoke, isDesktopHost } from '@/host';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { MAKER_WEB_BASE } from '@/shell/storageKeys';
import { abortError, gatedStreamFetch } from './gatedStream';
import { auditTarget, summarizeBody, writeNetworkAudit } from './networkAudit';

export { yieldFrame, type HeaderPairs } from './gatedStream';

/** Options of the framework's HTTP plug-in fetch: fetch options and a proxy. */
export type PluginFetchInit = RequestInit & { proxy?: { all: string } };
export type PluginFetch = (url: string, init: PluginFetchInit) => Promise<Response>;

export const PLUGIN_HTTP_MISSING_TEXT = 'HTTP 插件尚未接入，无法请求本机或官网地址';

// The framework's HTTP plug-in is installed by its bridge; until then the
// plug-in road fails with a clear text.
let pluginFetch: PluginFetch = () => Promise.reject(new Error(PLUGIN_HTTP_MISSING_TEXT));

/** Installs the HTTP plug-in's fetch (the window bridge, or tests). */
export function setPluginFetch(fn: PluginFetch | null): void {
  pluginFetch = fn ?? (() => Promise.reject(new Error(PLUGIN_HTTP_MISSING_TEXT)));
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
      writeNetworkAudit({ phase: 'error', target, method, message: errorText(e) });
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
    const answer = await invoke('gated_download_data_uri', {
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
