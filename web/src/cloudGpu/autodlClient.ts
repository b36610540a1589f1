// The client of the cloud-GPU service's developer interface: requests (the
// token sent as it is in Authorization), instance records as the page holds
// them, the merge of a fresh list into the held one, and the waiters that
// poll until a machine reaches a state.
import { apiFetch } from '@/net/apiFetch';
import { abortableSleep } from '@/shell/util';
import type { ComfyUIInstance } from '@/comfyui/comfyuiStorage';
import { DEFAULT_APPLICATION, autodlHosts, normalizeDataCenters, statusClass, statusIn, statusLabel } from './autodlCatalogue';
import { clampGpuAmount, type QuickLease } from './autodlSettings';
import { errorText } from '@/host';

export class AutoDlError extends Error {
  readonly status?: number;
  constructor(message: string, status?: number) {
    super(message);
    this.name = 'AutoDlError';
    this.status = status;
  }
}

export const NO_TOKEN_TEXT = '请先填写 AutoDL 开发者 Token';
export const CANCELLED_TEXT = '已取消';
const INSTANCE_BASE = '/api/v1/adl_dev/dev/instance/pro';
const PAGE_SIZE = 100;
const MAX_PAGES = 100;

export interface CloudGpuInstance {
  uuid: string;
  name: string;
  localName: string;
  status: string;
  subStatus: string;
  regionName: string;
  gpuSpec: string;
  displayGpu: string;
  gpuAmount: number;
  chargeType: string;
  startMode: string;
  applicationName: string;
  applicationUuid: string;
  applicationVersion: string;
  applicationLogo: string;
  service6006: string;
  service6008: string;
}

export interface Balance {
  assets: number;
  voucherBalance: number;
  available: number;
  accumulate: number;
}

export interface RequestOptions {
  method?: 'GET' | 'POST';
  body?: unknown;
  query?: Record<string, string | undefined>;
  signal?: AbortSignal;
  /** "api" for the developer API host; the app market otherwise. */
  host?: 'api' | 'market';
  /** A request that needs no token. */
  public?: boolean;
}

export function isAbortError(e: unknown): boolean {
  return e instanceof Error && (e.name === 'AbortError' || (e as { kind?: unknown }).kind === 'aborted');
}

export function abortError(): Error {
  const e = new Error(CANCELLED_TEXT);
  e.name = 'AbortError';
  return e;
}

function checkSignal(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

/** One request to the service; answers `data` of a {code: "Success"} reply. */
export async function autodlRequest(token: string, path: string, options: RequestOptions = {}): Promise<unknown> {
  const key = token.trim();
  if (!options.public && !key) throw new AutoDlError(NO_TOKEN_TEXT);
  checkSignal(options.signal);
  const hosts = await autodlHosts();
  const url = new URL((options.host === 'api' ? hosts.api : hosts.market) + path);
  for (const [name, value] of Object.entries(options.query ?? {})) if (value) url.searchParams.set(name, value);
  const method = options.method ?? 'GET';
  const headers: Record<string, string> = {};
  if (key) headers.Authorization = key;
  if (method === 'POST') headers['Content-Type'] = 'application/json';
  let response: Response;
  try {
    response = await apiFetch(url.toString(), {
      method,
      headers,
      body: method === 'POST' ? JSON.stringify(options.body ?? {}) : undefined,
      cache: 'no-store',
      signal: options.signal,
    });
  } catch (e) {
    if (isAbortError(e) || options.signal?.aborted) throw e instanceof Error && e.name === 'AbortError' ? e : abortError();
    if (e instanceof AutoDlError) throw e;
    throw new AutoDlError(errorText(e, { fallback: '无法连接 AutoDL' }));
  }
  type Answer = { code?: unknown; msg?: unknown; data?: unknown };
  let answer: Answer | null = null;
  try {
    const parsed = JSON.parse(await response.text()) as unknown;
    if (parsed && typeof parsed === 'object') answer = parsed as Answer;
  } catch {
    answer = null;
  }
  const ok = response.status >= 200 && response.status <= 299;
  if (!ok || !answer || answer.code !== 'Success') {
    const raw = answer?.msg;
    const msg = typeof raw === 'string' && raw.trim() ? raw.trim() : `AutoDL 请求失败（HTTP ${response.status}）`;
    throw new AutoDlError(msg, response.status);
  }
  return answer.data;
}

// ---- records ------------------------------------------------------------

const firstText = (...values: unknown[]): string => {
  for (const v of values) {
    if (typeof v === 'string' && v.trim()) return v.trim();
    if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  }
  return '';
};

/**
 * A service address as an origin: "http(s)://host[:port]" kept to its origin,
 * a bare host name (letters, digits, "." and "-", optional port) taken as
 * https; anything else gives "".
 */
export function normalizeServiceAddress(value: unknown): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (!text) return '';
  if (/^https?:\/\//i.test(text)) {
    try {
      const u = new URL(text);
      return `${u.protocol}//${u.host}`;
    } catch {
      return '';
    }
  }
  return /^[A-Za-z0-9.-]+(:\d{1,5})?$/.test(text) ? `https://${text}` : '';
}

function objectOf(v: unknown): Record<string, unknown> {
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/** One instance as the page holds it; null without a uuid. */
export function normalizeInstance(raw: unknown): CloudGpuInstance | null {
  const r = objectOf(raw);
  const uuid = firstText(r.uuid, r.instance_uuid);
  if (!uuid) return null;
  const app = objectOf(r.cg_application_info);
  const applicationName = firstText(app.application_name);
  const logo = firstText(app.logo);
  const amount = Number(r.req_gpu_amount);
  return {
    uuid,
    name: firstText(r.name, r.machine_alias) || applicationName || uuid,
    localName: '',
    status: firstText(r.status) || 'unknown',
    subStatus: firstText(r.sub_status),
    regionName: firstText(r.region_name, r.region_sign),
    gpuSpec: firstText(r.gpu_spec_uuid),
    displayGpu: firstText(r.snapshot_gpu_alias_name),
    gpuAmount: Number.isFinite(amount) && amount > 0 ? amount : 1,
    chargeType: firstText(r.charge_type),
    startMode: firstText(r.start_mode),
    applicationName,
    applicationUuid: firstText(app.application_uuid),
    applicationVersion: firstText(app.current_version, app.application_version),
    applicationLogo: logo.startsWith('https://') ? logo : '',
    service6006: normalizeServiceAddress(r.service_6006_domain),
    service6008: normalizeServiceAddress(r.service_6008_domain),
  };
}

/** A snapshot's non-empty values over the listed instance. */
export function applySnapshot(instance: CloudGpuInstance, snapshot: unknown): CloudGpuInstance {
  const s = objectOf(snapshot);
  const app = objectOf(s.cg_application_info);
  const logo = firstText(app.logo);
  const next = { ...instance };
  const set = <K extends keyof CloudGpuInstance>(key: K, value: CloudGpuInstance[K]): void => {
    if (value) next[key] = value;
  };
  set('displayGpu', firstText(s.snapshot_gpu_alias_name, s.gpu_spec_uuid));
  set('applicationName', firstText(app.application_name));
  set('applicationUuid', firstText(app.application_uuid));
  set('applicationVersion', firstText(app.current_version, app.application_version));
  set('applicationLogo', logo.startsWith('https://') ? logo : '');
  set('service6006', normalizeServiceAddress(s.service_6006_domain));
  set('service6008', normalizeServiceAddress(s.service_6008_domain));
  return next;
}

const yuan = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isFinite(n) ? n / 1000 : 0;
};

export function normalizeBalance(data: unknown): Balance {
  const d = objectOf(data);
  const assets = yuan(d.assets);
  const voucherBalance = yuan(d.voucher_balance);
  return { assets, voucherBalance, available: assets + voucherBalance, accumulate: yuan(d.accumulate) };
}

// ---- operations ---------------------------------------------------------

export async function fetchBalance(token: string, signal?: AbortSignal): Promise<Balance> {
  return normalizeBalance(await autodlRequest(token, '/api/v1/dev/wallet/balance', { method: 'POST', body: {}, host: 'api', signal }));
}

export async function listInstances(token: string, signal?: AbortSignal): Promise<CloudGpuInstance[]> {
  const out: CloudGpuInstance[] = [];
  let maxPage = 1;
  for (let page = 1; page <= maxPage && page <= MAX_PAGES; page++) {
    const data = objectOf(
      await autodlRequest(token, `${INSTANCE_BASE}/list`, { method: 'POST', body: { page_index: page, page_size: PAGE_SIZE }, signal }),
    );
    const list = Array.isArray(data.list) ? data.list : [];
    for (const raw of list) {
      const i = normalizeInstance(raw);
      if (i) out.push(i);
    }
    const max = Number(data.max_page);
    maxPage = Number.isFinite(max) && max >= 1 ? Math.trunc(max) : 1;
  }
  return out;
}

export async function fetchSnapshot(token: string, uuid: string, signal?: AbortSignal): Promise<unknown> {
  return autodlRequest(token, `${INSTANCE_BASE}/snapshot`, { query: { instance_uuid: uuid }, signal });
}

export async function listInstancesWithDetails(token: string, signal?: AbortSignal): Promise<CloudGpuInstance[]> {
  const list = await listInstances(token, signal);
  return Promise.all(
    list.map(async (i) => {
      try {
        return applySnapshot(i, await fetchSnapshot(token, i.uuid, signal));
      } catch (e) {
        if (isAbortError(e)) throw e;
        return i;
      }
    }),
  );
}

export async function fetchInstanceStatus(token: string, uuid: string, signal?: AbortSignal): Promise<string> {
  const data = await autodlRequest(token, `${INSTANCE_BASE}/status`, { query: { instance_uuid: uuid }, signal });
  if (typeof data === 'string') return data.trim();
  return firstText(objectOf(data).status);
}

export async function powerOn(token: string, uuid: string, gpuType?: string, signal?: AbortSignal): Promise<void> {
  const body: Record<string, unknown> = { instance_uuid: uuid, payload: 'gpu' };
  if (gpuType?.trim()) body.gpu_spec_uuid = gpuType.trim();
  await autodlRequest(token, `${INSTANCE_BASE}/power_on`, { method: 'POST', body, signal });
}

export async function powerOff(token: string, uuid: string, signal?: AbortSignal): Promise<void> {
  await autodlRequest(token, `${INSTANCE_BASE}/power_off`, { method: 'POST', body: { instance_uuid: uuid }, signal });
}

export async function releaseInstance(token: string, uuid: string, signal?: AbortSignal): Promise<void> {
  await autodlRequest(token, `${INSTANCE_BASE}/release`, { method: 'POST', body: { instance_uuid: uuid }, signal });
}

export async function createInstance(token: string, lease: QuickLease, signal?: AbortSignal): Promise<string> {
  const data = await autodlRequest(token, `${INSTANCE_BASE}/create`, {
    method: 'POST',
    body: {
      req_gpu_amount: clampGpuAmount(lease.reqGpuAmount),
      expand_system_disk_by_gb: 0,
      gpu_spec_uuid: lease.gpuSpecUuid.trim(),
      application_uuid: lease.applicationUuid.trim(),
      application_version: lease.applicationVersion.trim() || 'latest',
      data_center_list: normalizeDataCenters(lease.dataCenterList),
    },
    signal,
  });
  if (typeof data === 'string') return data.trim();
  const d = objectOf(data);
  return firstText(d.uuid, d.instance_uuid);
}

// ---- ComfyUI on an instance ---------------------------------------------

function isComfyApplication(i: CloudGpuInstance): boolean {
  if (i.applicationUuid === DEFAULT_APPLICATION.uuid) return true;
  return [i.applicationName, i.name, i.applicationUuid].some((t) => t.toLowerCase().includes('comfy'));
}

export function comfyServiceOf(i: CloudGpuInstance): { address: string; port: 6006 | 6008 } | null {
  if (i.service6006) return { address: i.service6006, port: 6006 };
  if (i.service6008 && isComfyApplication(i)) return { address: i.service6008, port: 6008 };
  return null;
}

export function isComfyReady(i: CloudGpuInstance): boolean {
  return statusClass(i.status) === 'running' && comfyServiceOf(i) !== null;
}

export function isBooting(i: CloudGpuInstance): boolean {
  return statusIn(i.status, ['starting', 'booting', 'powering-on', 'creating']) || (statusClass(i.status) === 'running' && !comfyServiceOf(i));
}

export function toComfyInstance(i: CloudGpuInstance): ComfyUIInstance | null {
  const service = statusClass(i.status) === 'running' ? comfyServiceOf(i) : null;
  if (!service) return null;
  return {
    id: `autodl:${i.uuid}`,
    name: i.localName || i.name,
    address: service.address,
    enabled: true,
    authType: 'none',
    timeoutMs: 120_000,
    maxConcurrency: 1,
    autodlUuid: i.uuid,
    autodlServicePort: service.port,
  };
}

const HELD_STARTING = ['starting', 'booting', 'powering-on'];
const HELD_STOPPING = ['stopping', 'shutting-down', 'powering-off'];

/**
 * The fresh list with two held states kept: a machine we are starting that
 * the service still reports stopped, and one we are stopping that it still
 * reports running. Local names win over the held and fresh ones.
 */
export function mergeInstances(
  held: readonly CloudGpuInstance[],
  fresh: readonly CloudGpuInstance[],
  localNames: Readonly<Record<string, string>>,
): CloudGpuInstance[] {
  const byUuid = new Map(held.map((i) => [i.uuid, i]));
  return fresh.map((f) => {
    const h = byUuid.get(f.uuid);
    let status = f.status;
    if (h && statusIn(h.status, HELD_STARTING) && statusClass(f.status) === 'stopped') status = h.status;
    if (h && statusIn(h.status, HELD_STOPPING) && statusClass(f.status) === 'running') status = h.status;
    return { ...f, status, localName: localNames[f.uuid] || h?.localName || f.localName || '' };
  });
}

// ---- waiters ------------------------------------------------------------

export interface WaitOptions {
  timeoutMs?: number;
  intervalMs?: number;
  signal?: AbortSignal;
}

export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return abortableSleep(ms, signal, abortError);
}

export async function waitForStatus(
  token: string,
  uuid: string,
  wanted: 'running' | 'stopped',
  { timeoutMs = 600_000, intervalMs = 2_000, signal }: WaitOptions = {},
): Promise<string> {
  const startedAt = Date.now();
  let last = '';
  for (;;) {
    checkSignal(signal);
    last = await fetchInstanceStatus(token, uuid, signal);
    if (statusClass(last) === wanted) return last;
    if (Date.now() - startedAt >= timeoutMs) {
      throw new AutoDlError(`等待实例变为${wanted === 'running' ? '运行中' : '已关机'}超时（最后状态：${last || '未知'}）`);
    }
    await sleep(intervalMs, signal);
  }
}

export async function waitForComfyInstance(
  token: string,
  { uuid, timeoutMs = 600_000, intervalMs = 2_000, signal }: WaitOptions & { uuid?: string } = {},
): Promise<CloudGpuInstance> {
  const startedAt = Date.now();
  for (;;) {
    checkSignal(signal);
    const list = await listInstancesWithDetails(token, signal);
    const mine = uuid ? list.find((i) => i.uuid === uuid) : undefined;
    const ready = uuid ? (mine && isComfyReady(mine) ? mine : undefined) : list.find(isComfyReady);
    if (ready) return ready;
    if (Date.now() - startedAt >= timeoutMs) {
      const shown = mine ?? list[0];
      throw new AutoDlError(`等待云卡开机超时（最后状态：${shown ? statusLabel(shown.status) : '未知'}）`);
    }
    await sleep(intervalMs, signal);
  }
}

/** The text a user sees for a failure. */
export function failureText(e: unknown, fallback: string): string {
  if (isAbortError(e)) return CANCELLED_TEXT;
  return errorText(e, { fallback });
}
