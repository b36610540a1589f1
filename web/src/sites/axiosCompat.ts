// The axios-compatible client handed to sites, built on the host fetch.
import { isMultipartForm } from './multipartForm';

export interface AxiosConfig {
  url?: string;
  method?: string;
  baseURL?: string;
  headers?: Record<string, string>;
  params?: Record<string, unknown> | URLSearchParams;
  data?: unknown;
  timeout?: number;
  signal?: AbortSignal;
  responseType?: 'json' | 'text' | 'blob' | 'arraybuffer' | string;
  [option: string]: unknown;
}

export interface AxiosResponse {
  data: unknown;
  status: number;
  statusText: string;
  headers: Record<string, string>;
  config: AxiosConfig;
}

export class AxiosCompatError extends Error {
  readonly isAxiosError = true;
  constructor(
    message: string,
    readonly config: AxiosConfig,
    readonly response?: AxiosResponse,
    readonly code?: string,
  ) {
    super(message);
    this.name = 'AxiosCompatError';
  }
}

type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

/** The request URL: the base joined with exactly one slash, then the parameters. */
export function buildAxiosUrl(config: Pick<AxiosConfig, 'url' | 'baseURL' | 'params'>): string {
  let url = config.url ?? '';
  if (config.baseURL && !HAS_SCHEME.test(url)) url = `${config.baseURL.replace(/\/+$/, '')}/${url.replace(/^\/+/, '')}`;
  const query = new URLSearchParams();
  const params = config.params;
  if (params instanceof URLSearchParams) params.forEach((v, k) => query.append(k, v));
  else if (params && typeof params === 'object') {
    for (const [k, v] of Object.entries(params)) {
      for (const item of Array.isArray(v) ? v : [v]) if (item !== null && item !== undefined) query.append(k, String(item));
    }
  }
  const q = query.toString();
  if (q) url += (url.includes('?') ? '&' : '?') + q;
  return url;
}

function mergeConfig(a: AxiosConfig, b: AxiosConfig): AxiosConfig {
  return { ...a, ...b, headers: { ...(a.headers ?? {}), ...(b.headers ?? {}) } };
}

const hasHeader = (headers: Record<string, string>, name: string): boolean =>
  Object.keys(headers).some((k) => k.toLowerCase() === name);

function passesAsIs(data: unknown): boolean {
  return (
    typeof data === 'string' ||
    data instanceof Blob ||
    data instanceof FormData ||
    data instanceof URLSearchParams ||
    data instanceof ArrayBuffer ||
    ArrayBuffer.isView(data) ||
    (typeof ReadableStream !== 'undefined' && data instanceof ReadableStream)
  );
}

async function readData(res: Response, responseType: string | undefined): Promise<unknown> {
  if (responseType === 'text') return res.text();
  if (responseType === 'blob') return res.blob();
  if (responseType === 'arraybuffer') return res.arrayBuffer();
  if (res.status === 204 || res.status === 205) return null;
  const type = res.headers.get('content-type') ?? '';
  if (responseType === 'json' || type.includes('json')) {
    const text = await res.text();
    return text === '' ? null : JSON.parse(text);
  }
  return res.text();
}

export interface AxiosClient {
  (config: AxiosConfig): Promise<AxiosResponse>;
  request(config: AxiosConfig): Promise<AxiosResponse>;
  get(url: string, config?: AxiosConfig): Promise<AxiosResponse>;
  delete(url: string, config?: AxiosConfig): Promise<AxiosResponse>;
  head(url: string, config?: AxiosConfig): Promise<AxiosResponse>;
  options(url: string, config?: AxiosConfig): Promise<AxiosResponse>;
  post(url: string, data?: unknown, config?: AxiosConfig): Promise<AxiosResponse>;
  put(url: string, data?: unknown, config?: AxiosConfig): Promise<AxiosResponse>;
  patch(url: string, data?: unknown, config?: AxiosConfig): Promise<AxiosResponse>;
  create(defaults?: AxiosConfig): AxiosClient;
  isAxiosError(value: unknown): boolean;
}

export function createAxios(fetchFn: FetchFn, defaults: AxiosConfig = {}): AxiosClient {
  async function request(input: AxiosConfig): Promise<AxiosResponse> {
    const config = mergeConfig(defaults, input);
    const method = (config.method ?? 'GET').toUpperCase();
    config.method = method;
    if (config.signal?.aborted) throw config.signal.reason ?? Object.assign(new Error('The operation was aborted.'), { name: 'AbortError' });
    const headers: Record<string, string> = { ...(config.headers ?? {}) };
    let body: BodyInit | undefined;
    const data = config.data;
    if (isMultipartForm(data)) {
      const form = await data.toMultipartBody();
      body = form.body as BodyInit;
      headers['content-type'] = form.contentType;
    } else if (data === null || data === undefined) {
      body = undefined;
    } else if (passesAsIs(data)) {
      body = data as BodyInit;
    } else {
      body = JSON.stringify(data);
      if (!hasHeader(headers, 'content-type')) headers['content-type'] = 'application/json';
    }
    const controller = new AbortController();
    let timedOut = false;
    const timeout = typeof config.timeout === 'number' && config.timeout > 0 ? config.timeout : 0;
    const timer = timeout
      ? setTimeout(() => {
          timedOut = true;
          controller.abort(new AxiosCompatError(`Request timed out after ${timeout} ms.`, config));
        }, timeout)
      : undefined;
    const onAbort = (): void => controller.abort(config.signal!.reason);
    config.signal?.addEventListener('abort', onAbort, { once: true });
    let res: Response;
    try {
      res = await fetchFn(buildAxiosUrl(config), { method, headers, body, signal: controller.signal });
    } catch (e) {
      if (timedOut) throw new AxiosCompatError(`Request timed out after ${timeout} ms.`, config);
      const err = e as { name?: string; message?: string } | null;
      if (err?.name === 'AbortError' || e instanceof AxiosCompatError) throw e;
      throw new AxiosCompatError(err?.message || 'Network Error', config, undefined, 'ERR_NETWORK');
    } finally {
      clearTimeout(timer);
      config.signal?.removeEventListener('abort', onAbort);
    }
    const responseHeaders: Record<string, string> = {};
    res.headers.forEach((value, name) => (responseHeaders[name] = value));
    const record: AxiosResponse = {
      data: await readData(res, config.responseType),
      status: res.status,
      statusText: res.statusText,
      headers: responseHeaders,
      config,
    };
    if (res.status < 200 || res.status > 299) {
      throw new AxiosCompatError(`Request failed with status code ${res.status}`, config, record);
    }
    return record;
  }
  const client = ((config: AxiosConfig) => request(config)) as AxiosClient;
  client.request = request;
  for (const m of ['get', 'delete', 'head', 'options'] as const) client[m] = (url, config = {}) => request({ ...config, url, method: m });
  for (const m of ['post', 'put', 'patch'] as const) client[m] = (url, data, config = {}) => request({ ...config, url, data, method: m });
  client.create = (more = {}) => createAxios(fetchFn, mergeConfig(defaults, more));
  client.isAxiosError = (value) =>
    value instanceof AxiosCompatError || (typeof value === 'object' && value !== null && (value as { isAxiosError?: unknown }).isAxiosError === true);
  return client;
}
