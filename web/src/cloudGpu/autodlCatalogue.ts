// The cloud-GPU service's fixed catalogue: GPU specifications, data centres
// and what they offer, the default application image, the status classes
// with their labels, and the service's hosts and web pages (build settings
// of the host, learned once through `service_addresses`).
import { invoke, isDesktopHost } from '@/host';
import { serviceAddresses } from '@/shell/serviceAddresses';

export interface GpuSpec {
  uuid: string;
  label: string;
}

export const GPU_SPECS: readonly GpuSpec[] = [
  { uuid: '5090-p', label: '5090-32G 性能型' },
  { uuid: '5090D', label: '5090D-32G' },
  { uuid: 'v-48g', label: '4090-48G 通用型' },
  { uuid: '4090D', label: '4090D-24G 通用型' },
  { uuid: 'pro6000-p', label: 'PRO6000-96G 性能型' },
  { uuid: 'v-32g-p', label: '4080(S)-32G 性能型' },
  { uuid: 'v-48g-350w', label: '3090-48G 通用型' },
  { uuid: 'h800', label: 'H800-80G 通用型' },
];

export interface DataCenter {
  id: string;
  label: string;
  specs: readonly string[];
}

export const DATA_CENTERS: readonly DataCenter[] = [
  { id: 'beijingDC2', label: '北京B区', specs: ['5090-p', 'v-32g-p', 'pro6000-p', '4090D'] },
  { id: 'westDC3', label: '西北B区', specs: ['5090-p', '5090D', 'v-48g-350w', 'v-32g-p', 'pro6000-p', 'v-48g', 'h800'] },
];

/** A region of the lease panel: one data centre's list. */
export interface Region {
  label: string;
  dataCenters: readonly string[];
}

export const REGIONS: readonly Region[] = DATA_CENTERS.map((dc) => ({ label: dc.label, dataCenters: [dc.id] }));

export const DEFAULT_DATA_CENTERS: readonly string[] = ['beijingDC2'];
export const FALLBACK_SPEC = '5090-p';

/** The image with ComfyUI on port 6006 and the management panel on 6008. */
export const DEFAULT_APPLICATION = {
  id: 252,
  uuid: 'spcwDDc6XW',
  name: 'MINIMAX-H3提速500高画质',
  version: 'latest',
} as const;

export type StatusClass = 'running' | 'stopped' | 'pending' | 'unknown';

const STATUS_TABLE: ReadonlyArray<readonly [StatusClass, readonly string[], string]> = [
  ['running', ['running'], '运行中'],
  ['stopped', ['stopped', 'shutdown', 'closed'], '已关机'],
  ['pending', ['starting', 'booting', 'powering-on'], '开机中'],
  ['pending', ['stopping', 'shutting-down', 'powering-off'], '关机中'],
  ['pending', ['creating'], '切换中'],
];

function statusKey(status: unknown): string {
  return String(status ?? '').trim().toLowerCase().replace(/_/g, '-');
}

// Each status text's row, looked up once per call instead of a table scan
// (the machine cards ask several times per card at every render).
const STATUS_ROWS = new Map(STATUS_TABLE.flatMap((row) => row[1].map((text) => [text, row] as const)));

export function statusClass(status: unknown): StatusClass {
  return STATUS_ROWS.get(statusKey(status))?.[0] ?? 'unknown';
}

export function statusLabel(status: unknown): string {
  return STATUS_ROWS.get(statusKey(status))?.[2] ?? '状态未知';
}

/** Whether a status text is one of these (after the same reading as the classes). */
export function statusIn(status: unknown, texts: readonly string[]): boolean {
  return texts.includes(statusKey(status));
}

export function specLabel(uuid: string): string {
  return GPU_SPECS.find((s) => s.uuid === uuid)?.label ?? uuid;
}

/**
 * The known centres of a list or a text (split at commas and whitespace),
 * each once. None: the default. Several: "beijingDC2" when among them, else
 * the first (a machine lives in one centre).
 */
export function normalizeDataCenters(input: readonly unknown[] | string | null | undefined): string[] {
  const items = typeof input === 'string' ? input.split(/[,\s]+/) : Array.isArray(input) ? input : [];
  const known: string[] = [];
  for (const raw of items) {
    const id = String(raw ?? '').trim();
    if (id && DATA_CENTERS.some((dc) => dc.id === id) && !known.includes(id)) known.push(id);
  }
  if (known.length === 0) return [...DEFAULT_DATA_CENTERS];
  if (known.length > 1) return known.includes('beijingDC2') ? ['beijingDC2'] : [known[0]!];
  return known;
}

export function regionOf(list: readonly unknown[] | string | null | undefined): Region {
  const wanted = normalizeDataCenters(list);
  return REGIONS.find((r) => r.dataCenters.length === wanted.length && r.dataCenters.every((d, i) => d === wanted[i])) ?? REGIONS[0]!;
}

/** The specifications the listed centres offer, in catalogue order. */
export function specsFor(list: readonly unknown[] | string | null | undefined): GpuSpec[] {
  const centres = normalizeDataCenters(list);
  const offered = new Set(DATA_CENTERS.filter((dc) => centres.includes(dc.id)).flatMap((dc) => dc.specs));
  return GPU_SPECS.filter((s) => offered.has(s.uuid));
}

export function pickGpuType(gpuType: string | null | undefined, list: readonly unknown[] | string | null | undefined): string {
  const offered = specsFor(list);
  const wanted = String(gpuType ?? '').trim();
  if (wanted && offered.some((s) => s.uuid === wanted)) return wanted;
  return offered[0]?.uuid ?? FALLBACK_SPEC;
}

/** The service's hosts: the developer API, the app market, and their web pages. */
export interface AutoDlHosts {
  api: string;
  market: string;
  web: string;
  marketWeb: string;
}

const PLACEHOLDER_HOSTS: AutoDlHosts = {
  api: 'https://api.cloud-gpu.invalid',
  market: 'https://market-api.cloud-gpu.invalid',
  web: 'https://www.cloud-gpu.invalid',
  marketWeb: 'https://market.cloud-gpu.invalid',
};

let hostsOverride: AutoDlHosts | null = null;
let hostsCache: Promise<AutoDlHosts> | null = null;

const trimBase = (value: unknown, fallback: string): string => {
  const text = typeof value === 'string' ? value.trim().replace(/\/+$/, '') : '';
  return text || fallback;
};

export function autodlHosts(): Promise<AutoDlHosts> {
  if (hostsOverride) return Promise.resolve(hostsOverride);
  hostsCache ??= serviceAddresses().then((a) => ({
    api: trimBase(a.cloudGpuApiBase, PLACEHOLDER_HOSTS.api),
    market: trimBase(a.cloudGpuMarketBase, PLACEHOLDER_HOSTS.market),
    web: trimBase(a.cloudGpuWebBase, PLACEHOLDER_HOSTS.web),
    marketWeb: trimBase(a.cloudGpuMarketWebBase, PLACEHOLDER_HOSTS.marketWeb),
  }));
  return hostsCache;
}

/** Tests point the client at a fake (null: back to the host's settings). */
export function setAutoDlHosts(hosts: Partial<AutoDlHosts> | null): void {
  hostsOverride = hosts ? { ...PLACEHOLDER_HOSTS, ...hosts } : null;
  hostsCache = null;
}

export type WebPage = 'login' | 'safety' | 'market' | 'token' | 'deploy' | 'recharge' | 'spending' | 'prices';

/** The address of one of the service's web pages. */
export async function webPage(page: WebPage): Promise<string> {
  const h = await autodlHosts();
  switch (page) {
    case 'login':
      return `${h.web}/login`;
    case 'safety':
      return `${h.web}/console/center/account/safe`;
    case 'market':
      return `${h.marketWeb}/`;
    case 'token':
      return `${h.web}/console/center/settings/token`;
    case 'deploy':
      return `${h.marketWeb}/app/deploy`;
    case 'recharge':
      return `${h.web}/recharge`;
    case 'spending':
      return `${h.web}/console/cost/incomeExpend`;
    case 'prices':
      return `${h.web}/docs/price/`;
  }
}

/** The app market's name as the setup steps show it. */
export const MARKET_NAME = 'AutoDL 应用市场';

/** Opens an address of the service: the system browser in the host, a new tab otherwise; rejects with the host's refusal. */
export async function openServicePage(url: string): Promise<void> {
  if (isDesktopHost()) await invoke('open_url', { url });
  else window.open(url, '_blank', 'noopener');
}
