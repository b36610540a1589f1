// Provider tasks: reporting the task id a response carries (so that an
// interrupted generation can be fetched later), and fetching a finished
// task's media from its recorded query address.
import { type Obj, isObject } from '@/shell/values';
import type { SiteProgress } from './compileSite';
import { bytesToBase64 } from '@/host';

export type QueryAuth = NonNullable<SiteProgress['queryAuth']>;
export type HeaderList = Array<[string, string]>;

export const TASK_ID_HEADER = 'X-Palvo-Task-Id';
const ID_KEYS = ['task_id', 'taskId', 'submit_id', 'submitId', 'video_id', 'videoId'];
const TASKY_URL = /video|task|job|generation|submit/i;

export function headerList(headers: HeadersInit | undefined): HeaderList {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map((p) => [String(p[0]), String(p[1])]);
  return Object.entries(headers).map(([k, v]) => [k, String(v)]);
}

const header = (list: HeaderList, name: string): string | undefined =>
  list.find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1];

function searchObjects(root: Obj, keys: string[]): string {
  for (const o of [root, root.data, root.output]) {
    if (!isObject(o)) continue;
    for (const k of keys) {
      const v = o[k];
      if (typeof v === 'string' && v.trim()) return v.trim();
    }
  }
  return '';
}

/** How a request sent its key, so that a later query can send it the same way. */
export function queryAuthOf(headers: HeaderList): QueryAuth | undefined {
  const auth = header(headers, 'Authorization');
  if (auth !== undefined) {
    const words = auth.trim().split(/\s+/);
    return words.length >= 2 && words[0]!.toLowerCase() === 'bearer' ? { header: 'Authorization', scheme: 'Bearer' } : { header: 'Authorization' };
  }
  for (const name of ['X-API-Key', 'api-key', 'x-api-key']) {
    if (headers.some(([k]) => k === name)) return { header: name };
  }
  const anyCase = headers.find(([k]) => k.toLowerCase() === 'x-api-key' || k.toLowerCase() === 'api-key');
  return anyCase ? { header: anyCase[0].toLowerCase() === 'api-key' ? 'api-key' : 'X-API-Key' } : undefined;
}

/** Reports the task id of a response as "submit" or "poll" progress; never fails. */
export async function reportTask(
  response: Response,
  url: string,
  method: string,
  headers: HeaderList,
  onProgress: ((p: SiteProgress) => void) | undefined,
): Promise<void> {
  try {
    let taskId = (response.headers.get(TASK_ID_HEADER) ?? '').trim();
    const type = (response.headers.get('content-type') ?? '').toLowerCase();
    if (!type.startsWith('image/') && !type.startsWith('video/') && !type.startsWith('text/event-stream')) {
      let body: unknown;
      try {
        body = JSON.parse(await response.clone().text());
      } catch {
        body = undefined;
      }
      if (isObject(body)) {
        const found = searchObjects(body, ID_KEYS) || (TASKY_URL.test(url) ? searchObjects(body, ['id']) : '');
        if (found) taskId = found;
      }
    }
    if (!taskId || !onProgress) return;
    const isQuery = method.toUpperCase() === 'GET' && (url.includes(taskId) || url.includes(encodeURIComponent(taskId)));
    const progress: SiteProgress = { phase: isQuery ? 'poll' : 'submit', taskId };
    if (isQuery) {
      progress.queryUrl = url;
      const auth = queryAuthOf(headers);
      if (auth) progress.queryAuth = auth;
    }
    onProgress(progress);
  } catch {
    // Reporting is a convenience: it never fails the request.
  }
}

export interface FetchTaskResultOptions {
  fetch: (url: string, init?: RequestInit) => Promise<Response>;
  kind: 'image' | 'video';
  taskId: string;
  queryUrl?: string;
  queryAuth?: QueryAuth;
  apiKey?: string;
  signal?: AbortSignal;
  siteId?: string;
}

export const NO_QUERY_URL_TEXT = '这条记录没有查询地址。请用当前版本再生成一次后才能取回。';
export const NOT_FINISHED_TEXT = '任务尚未完成或未返回成片地址';
export const TOO_MANY_HOPS_TEXT = '取回地址连续跳转超过 3 次，已停止（服务端可能循环指向自身）';
const MAX_HOPS = 3;
const URL_KEYS = ['video_url', 'image_url', 'signed_url', 'url', 'result_url'];
const FINISHED = /succeed|success|completed|done/;

function mediaUrlOf(body: Obj): string {
  for (const o of [body, body.data, body.output, body.video]) {
    if (!isObject(o)) continue;
    for (const k of URL_KEYS) {
      const v = o[k];
      if (typeof v === 'string' && v.trim()) {
        if (/^(https?:|data:)/i.test(v.trim())) return v.trim();
        break;
      }
    }
  }
  return '';
}

function statusText(body: Obj): string {
  const s = typeof body.status === 'string' ? body.status : isObject(body.output) && typeof body.output.task_status === 'string' ? body.output.task_status : '';
  return s.toLowerCase();
}

async function dreaminaResult(o: FetchTaskResultOptions): Promise<string> {
  const { handleDreaminaSentinel } = await import('@/cli/dreaminaBridge');
  const body = JSON.stringify({ kind: o.kind, subcommand: 'query_result', submit_id: o.taskId });
  const res = await handleDreaminaSentinel('dreamina-cli://generate', { body }, o.signal);
  const text = await res.text();
  if (!res.ok) throw new Error(text.slice(0, 200) || '即梦取回失败');
  if (o.kind === 'image' && text.startsWith('[')) {
    try {
      const list: unknown = JSON.parse(text);
      if (Array.isArray(list) && typeof list[0] === 'string') return String(list[list.length - 1]);
    } catch {
      // not a list: the text itself is the result
    }
  }
  return text;
}

/** A finished task's media as a data URI (or the address the bridge answers). */
export async function fetchTaskResult(o: FetchTaskResultOptions): Promise<string> {
  const defaultType = o.kind === 'video' ? 'video/mp4' : 'image/png';
  if (o.siteId === 'dreamina' || o.queryUrl?.startsWith('dreamina-cli:')) return dreaminaResult(o);
  if (!o.queryUrl) throw new Error(NO_QUERY_URL_TEXT);
  const headers: Record<string, string> = {};
  const key = o.apiKey?.trim() ? o.apiKey : '';
  if (o.queryAuth && key) headers[o.queryAuth.header] = o.queryAuth.scheme === 'Bearer' ? `Bearer ${key}` : key;
  let hops = 0;
  let triedContent = false;
  let res = await o.fetch(o.queryUrl, { method: 'GET', headers, signal: o.signal });
  for (;;) {
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (!res.ok) {
      const text = new TextDecoder().decode(bytes);
      throw new Error(text.slice(0, 200) || `查询失败（${res.status}）`);
    }
    const type = (res.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    let json: unknown;
    if (!/^(image|video|audio)\//.test(type) && type !== 'application/octet-stream') {
      try {
        json = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
      } catch {
        json = undefined;
      }
    }
    if (json === undefined) {
      if (bytes.length === 0) throw new Error('取回的文件为空');
      const mediaType = !type || type === 'application/octet-stream' ? defaultType : type;
      return `data:${mediaType};base64,${bytesToBase64(bytes)}`;
    }
    const body = isObject(json) ? json : {};
    const url = mediaUrlOf(body);
    if (url.toLowerCase().startsWith('data:')) return url;
    if (url) {
      // Each address an answer names is one hop; a server pointing at itself would never end.
      if (++hops > MAX_HOPS) throw new Error(TOO_MANY_HOPS_TEXT);
      res = await o.fetch(url, { method: 'GET', signal: o.signal });
      continue;
    }
    if (!FINISHED.test(statusText(body)) || triedContent) throw new Error(NOT_FINISHED_TEXT);
    triedContent = true;
    res = await o.fetch(`${o.queryUrl.replace(/\/+$/, '')}/content`, { method: 'GET', headers, signal: o.signal });
  }
}
