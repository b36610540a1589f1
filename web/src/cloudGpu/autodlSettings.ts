// The cloud-GPU account's local settings: the developer token in the
// credential store (only its masked form in local storage), the hosting
// options, the quick-lease choices and the user's names for machines.
import { invoke, isDesktopHost } from '@/host/invoke';
import { DEFAULT_APPLICATION, DEFAULT_DATA_CENTERS, FALLBACK_SPEC, normalizeDataCenters } from './autodlCatalogue';
import { trimmedText } from '@/shell/values';

export const TOKEN_OWNER = 'autodl';
export const TOKEN_KEY = 'developerToken';
export const TOKEN_HINT_KEY = 'autodl.tokenHint';
export const HOSTING_KEY = 'autodl.hostingConfig';
export const QUICK_LEASE_KEY = 'autodl.quickLease';
export const LOCAL_NAMES_KEY = 'autodl.localNames';

export interface HostingConfig {
  idleShutdownEnabled: boolean;
  idleShutdownMinutes: number;
  autoStartEnabled: boolean;
}

export interface QuickLease {
  reqGpuAmount: number;
  expandSystemDiskByGb: 0;
  gpuSpecUuid: string;
  applicationUuid: string;
  applicationVersion: string;
  applicationName: string;
  applicationId: number;
  dataCenterList: string[];
}

export const DEFAULT_HOSTING: Readonly<HostingConfig> = { idleShutdownEnabled: true, idleShutdownMinutes: 10, autoStartEnabled: true };

export function defaultQuickLease(): QuickLease {
  return {
    reqGpuAmount: 1,
    expandSystemDiskByGb: 0,
    gpuSpecUuid: FALLBACK_SPEC,
    applicationUuid: DEFAULT_APPLICATION.uuid,
    applicationVersion: DEFAULT_APPLICATION.version,
    applicationName: DEFAULT_APPLICATION.name,
    applicationId: DEFAULT_APPLICATION.id,
    dataCenterList: [...DEFAULT_DATA_CENTERS],
  };
}

/** Empty for no token, "已绑定" under 8 characters, else the first and last 4 around "••••". */
export function maskToken(token: string): string {
  const t = token.trim();
  if (!t) return '';
  if (t.length < 8) return '已绑定';
  return `${t.slice(0, 4)}••••${t.slice(-4)}`;
}

function readJson(key: string): unknown {
  try {
    const raw = globalThis.localStorage?.getItem(key);
    return raw == null ? undefined : (JSON.parse(raw) as unknown);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or missing storage keeps the settings for this session only.
  }
}

function removeKey(key: string): void {
  try {
    globalThis.localStorage?.removeItem(key);
  } catch {
    // nothing stored is as good as removed
  }
}

export const isWholeMinutes = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n >= 1;

/** A whole number held to 1..4 (non-numbers give 1). */
export function clampGpuAmount(value: unknown): number {
  const n = Math.trunc(Number(value));
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(4, n);
}

// ---- the token ----------------------------------------------------------

/** The stored token; empty outside the host or on any failure. */
export async function readToken(): Promise<string> {
  if (!isDesktopHost()) return '';
  try {
    const answer = await invoke('get_api_site_secrets', { siteId: TOKEN_OWNER, inputKeys: [TOKEN_KEY] });
    const value = answer?.[TOKEN_KEY];
    return typeof value === 'string' ? value.trim() : '';
  } catch {
    return '';
  }
}

/** Stores the token (an empty one clears it) and its masked form. */
export async function writeToken(token: string): Promise<void> {
  const t = token.trim();
  if (!t) return clearToken();
  if (isDesktopHost()) await invoke('set_api_site_secret', { siteId: TOKEN_OWNER, inputKey: TOKEN_KEY, value: t });
  try {
    globalThis.localStorage?.setItem(TOKEN_HINT_KEY, maskToken(t));
  } catch {
    // the hint is a convenience
  }
}

export async function clearToken(): Promise<void> {
  if (isDesktopHost()) {
    try {
      await invoke('clear_api_site_secret', { siteId: TOKEN_OWNER, inputKey: TOKEN_KEY });
    } catch {
      // nothing stored is as good as cleared
    }
  }
  removeKey(TOKEN_HINT_KEY);
}

export function readTokenHint(): string {
  try {
    return globalThis.localStorage?.getItem(TOKEN_HINT_KEY) ?? '';
  } catch {
    return '';
  }
}

// ---- hosting options ----------------------------------------------------

export function readHosting(): HostingConfig {
  const raw = readJson(HOSTING_KEY);
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const version = typeof r.schemaVersion === 'number' ? r.schemaVersion : 0;
  return {
    idleShutdownEnabled: typeof r.idleShutdownEnabled === 'boolean' ? r.idleShutdownEnabled : DEFAULT_HOSTING.idleShutdownEnabled,
    idleShutdownMinutes: isWholeMinutes(r.idleShutdownMinutes) ? r.idleShutdownMinutes : DEFAULT_HOSTING.idleShutdownMinutes,
    autoStartEnabled: version >= 2 && typeof r.autoStartEnabled === 'boolean' ? r.autoStartEnabled : DEFAULT_HOSTING.autoStartEnabled,
  };
}

export function writeHosting(config: HostingConfig): void {
  writeJson(HOSTING_KEY, {
    idleShutdownEnabled: config.idleShutdownEnabled,
    idleShutdownMinutes: isWholeMinutes(config.idleShutdownMinutes) ? config.idleShutdownMinutes : DEFAULT_HOSTING.idleShutdownMinutes,
    autoStartEnabled: config.autoStartEnabled,
    schemaVersion: 2,
  });
}

// ---- quick lease --------------------------------------------------------

export function normalizeQuickLease(raw: unknown): QuickLease {
  const d = defaultQuickLease();
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const applicationUuid = trimmedText(r.applicationUuid) || d.applicationUuid;
  let applicationVersion = trimmedText(r.applicationVersion) || d.applicationVersion;
  // An older default image version that the service no longer offers.
  if (applicationUuid === DEFAULT_APPLICATION.uuid && /^v?9\.28$/i.test(applicationVersion)) applicationVersion = 'latest';
  const id = Number(r.applicationId);
  return {
    reqGpuAmount: clampGpuAmount(r.reqGpuAmount ?? d.reqGpuAmount),
    expandSystemDiskByGb: 0,
    gpuSpecUuid: trimmedText(r.gpuSpecUuid) || d.gpuSpecUuid,
    applicationUuid,
    applicationVersion,
    applicationName: trimmedText(r.applicationName) || d.applicationName,
    applicationId: Number.isFinite(id) && id > 0 ? id : d.applicationId,
    dataCenterList: normalizeDataCenters(Array.isArray(r.dataCenterList) || typeof r.dataCenterList === 'string' ? (r.dataCenterList as string[]) : d.dataCenterList),
  };
}

export function readQuickLease(): QuickLease {
  return normalizeQuickLease(readJson(QUICK_LEASE_KEY));
}

export function writeQuickLease(lease: QuickLease): void {
  writeJson(QUICK_LEASE_KEY, normalizeQuickLease(lease));
}

// ---- local names --------------------------------------------------------

export function readLocalNames(): Record<string, string> {
  const raw = readJson(LOCAL_NAMES_KEY);
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [uuid, name] of Object.entries(raw as Record<string, unknown>)) {
    const t = trimmedText(name);
    if (uuid && t) out[uuid] = t;
  }
  return out;
}

export function writeLocalNames(names: Record<string, string>): void {
  const clean: Record<string, string> = {};
  for (const [uuid, name] of Object.entries(names)) if (trimmedText(name)) clean[uuid] = trimmedText(name);
  writeJson(LOCAL_NAMES_KEY, clean);
}
