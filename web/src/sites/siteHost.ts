// The host object of one site call: the capabilities a site reaches under
// its host names, and nothing else. Requests go through the network gateway
// (or, for the command-line pseudo-addresses, to the CLI bridges) and report
// provider task ids as progress.
import { Buffer } from 'buffer';
import { bytesToBase64, convertFileSrc, invoke, isDesktopHost, parseBase64 } from '@/host';
import { apiFetch, downloadExternalDataUri } from '@/net/apiFetch';
import { anySignal } from '@/shell/runFlags';
import { createAxios } from './axiosCompat';
import type { SiteContext, SiteHostObject } from './compileSite';
import { imageTools, siteCrypto, siteJwt, sniffMediaType } from './hostUtils';
import { SiteFormData, isMultipartForm } from './multipartForm';
import { createPollTask } from './pollTask';
import { type LogSink, createSiteLogger } from './siteLogger';
import { headerList, reportTask } from './taskResult';
import { fileBaseName } from '@/shell/text/fileNames';

export type SiteFetch = (url: string | URL | Request, init?: RequestInit) => Promise<Response>;

export interface SiteHostOptions {
  apiFetch?: SiteFetch;
  logSink?: LogSink;
  fileToDataUri?: (path: string, signal?: AbortSignal) => Promise<string>;
  zipImage?: unknown;
  zipImageResolution?: unknown;
  mergeImages?: unknown;
  crypto?: unknown;
  jsonwebtoken?: unknown;
  textFactories?: Record<string, unknown>;
}

function abortError(signal: AbortSignal): unknown {
  if (signal.reason instanceof Error) return signal.reason;
  const e = new Error('The operation was aborted.');
  e.name = 'AbortError';
  return e;
}

// Site code may read media files only: a site cannot ship a user's documents anywhere.
const MEDIA_EXTENSIONS = new Set([
  'png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'heic', 'heif', 'tif', 'tiff', 'svg',
  'mp3', 'wav', 'ogg', 'oga', 'flac', 'aac', 'm4a', 'opus', 'wma',
  'mp4', 'webm', 'mov', 'm4v', 'mkv', 'avi', 'flv', 'wmv', 'mpeg', 'mpg', 'ts', '3gp',
]);

export const NOT_MEDIA_FILE_TEXT = '站点只能读取图片、音频或视频文件：';
export const NO_ASSET_PROTOCOL_TEXT = '当前环境无法直接读取本地文件：本地资源协议不可用。';

export function isMediaPath(path: string): boolean {
  const name = fileBaseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 && MEDIA_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** Linux absolute paths begin with "/"; Windows forms are a drive letter or two backslashes. */
function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

function readBlobAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no data')));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(blob);
  });
}

/** A local media file as a data URI: through the host command, else the asset protocol. */
export async function siteFileToDataUri(rawPath: string, signal?: AbortSignal): Promise<string> {
  const path = String(rawPath ?? '').trim();
  if (!isMediaPath(path)) throw new Error(NOT_MEDIA_FILE_TEXT + path);
  if (isAbsolutePath(path) && isDesktopHost()) {
    try {
      const answer = await invoke('fs_read_absolute_data_uri', { path });
      if (typeof answer === 'string' && /^data:[^,]*;base64,/.test(answer)) return answer;
    } catch {
      // fall through to the asset protocol
    }
  }
  if (!isDesktopHost()) throw new Error(NO_ASSET_PROTOCOL_TEXT);
  if (signal?.aborted) throw abortError(signal);
  const res = await fetch(convertFileSrc(path), { signal });
  if (!res.ok) throw new Error(`读取本地文件失败（HTTP ${res.status}）：${path}`);
  try {
    return await readBlobAsDataUrl(await res.blob());
  } catch {
    throw new Error(`读取本地文件失败：${path}`);
  }
}

/**
 * The host's media download knows image types only and names anything else
 * "image/jpeg"; a video container found in the first bytes takes its own
 * type, so a video site's downloaded result is a video data URI.
 */
export function retypeVideoDownload(uri: string): string {
  const prefix = 'data:image/jpeg;base64,';
  if (!uri.startsWith(prefix)) return uri;
  let head: Uint8Array;
  try {
    head = parseBase64(uri.slice(prefix.length, prefix.length + 24));
  } catch {
    return uri;
  }
  const type = sniffMediaType(head);
  return type.startsWith('video/') ? `data:${type};base64,${uri.slice(prefix.length)}` : uri;
}

/** The host object for one context. */
export function buildSiteHost(context: SiteContext, options: SiteHostOptions = {}): SiteHostObject {
  const gateway: SiteFetch = options.apiFetch ?? apiFetch;

  const hostFetch = async (input: string | URL | Request, init: RequestInit = {}): Promise<Response> => {
    const signal = anySignal(context.signal, init.signal ?? undefined);
    if (signal?.aborted) throw abortError(signal);
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    if (typeof input === 'string' && (url.startsWith('dreamina-cli:') || url.startsWith('libtv-cli:'))) {
      const body = typeof init.body === 'string' ? init.body : undefined;
      const res = url.startsWith('dreamina-cli:')
        ? await (await import('@/cli/dreaminaBridge')).handleDreaminaSentinel(url, { body }, signal)
        : await (await import('@/cli/libtvBridge')).handleLibtvSentinel(url, { body }, signal, context.onProgress);
      await reportTask(res, url, init.method ?? 'POST', [], context.onProgress);
      return res;
    }
    let headers = init.headers;
    let body = init.body;
    if (isMultipartForm(body)) {
      const form = await body.toMultipartBody();
      const copy = new Headers(headers);
      copy.set('content-type', form.contentType);
      headers = copy;
      body = form.body as BodyInit;
    }
    const res = await gateway(input, { ...init, headers, body, signal });
    await reportTask(res, url, init.method ?? 'GET', headerList(headers), context.onProgress);
    return res;
  };

  const urlToBase64 = async (url: string, signal?: AbortSignal): Promise<string> => {
    const combined = anySignal(context.signal, signal);
    context.onProgress?.({ phase: 'download', message: '正在下载媒体结果' });
    if (combined?.aborted) throw abortError(combined);
    let out: string;
    if (!options.apiFetch && isDesktopHost()) {
      out = retypeVideoDownload(await downloadExternalDataUri(url, { signal: combined }));
    } else {
      const res = await gateway(url, { method: 'GET', signal: combined });
      if (!res.ok) throw new Error(`Media download failed with status ${res.status}.`);
      const bytes = new Uint8Array(await res.arrayBuffer());
      let type = (res.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
      if (!type || type === 'application/octet-stream' || type === 'binary/octet-stream') type = sniffMediaType(bytes) || 'image/jpeg';
      out = `data:${type};base64,${bytesToBase64(bytes)}`;
    }
    if (combined?.aborted) throw abortError(combined);
    return out;
  };

  const images = imageTools();
  const host: SiteHostObject = {
    fetch: hostFetch,
    axios: createAxios((url, init) => hostFetch(url, init)),
    FormData: SiteFormData,
    Buffer,
    logger: createSiteLogger(context, options.logSink),
    urlToBase64,
    fileToDataUri: options.fileToDataUri ?? ((path: string, signal?: AbortSignal) => siteFileToDataUri(path, anySignal(context.signal, signal))),
    pollTask: createPollTask(context),
    zipImage: options.zipImage ?? images.zipImage,
    zipImageResolution: options.zipImageResolution ?? images.zipImageResolution,
    mergeImages: options.mergeImages ?? images.mergeImages,
    crypto: options.crypto ?? siteCrypto,
    jsonwebtoken: options.jsonwebtoken ?? siteJwt,
    ...(options.textFactories ?? {}),
  };
  return host;
}
