// Keeps the site's secrets out of run-log records: the secret input values of
// the record's site and any URL user-info are masked before a record is kept,
// and a query URL gets the current values back just before it is queried (some
// providers sign their query URLs with the key itself).
import { isObject } from '@/shell/values';

export const REDACTED = '[REDACTED]';
const MIN_SECRET = 4;

/** The secret input values of a site, by input key. */
export type SiteSecretSource = (siteId: string) => Record<string, string>;

function fromSitesStore(siteId: string): Record<string, string> {
  if (!siteId) return {};
  try {
    // Loaded lazily: the run log must work (and mask nothing) without sites.
    const store = sitesStoreRef?.();
    const sites = (store?.registry?.sites ?? []) as Array<{ id: string; secretValues?: Record<string, string> }>;
    const entry = sites.find((s) => s.id === siteId) ?? sites.find((s) => s.id.toLowerCase() === siteId.toLowerCase());
    return isObject(entry?.secretValues) ? { ...entry!.secretValues } : {};
  } catch {
    return {};
  }
}

type StoreLike = { registry?: { sites?: unknown[] } };
let sitesStoreRef: (() => StoreLike) | null = null;
let source: SiteSecretSource = fromSitesStore;

/** Where the secrets come from: the sites store (installed at start-up), or a test's own source. */
export function setSiteSecretSource(next: SiteSecretSource | { store: () => StoreLike } | null): void {
  if (next === null) {
    source = fromSitesStore;
    sitesStoreRef = null;
  } else if (typeof next === 'function') source = next;
  else {
    sitesStoreRef = next.store;
    source = fromSitesStore;
  }
}

/** The secrets worth masking, longest first, each with its input key. */
function secretsOf(siteId: string): Array<[string, string]> {
  let values: Record<string, string>;
  try {
    values = source(siteId) ?? {};
  } catch {
    values = {};
  }
  const out: Array<[string, string]> = [];
  for (const [key, value] of Object.entries(values)) {
    if (typeof value !== 'string' || value.trim().length < MIN_SECRET) continue;
    out.push([key, value]);
    const encoded = encodeURIComponent(value);
    if (encoded !== value) out.push([key, encoded]);
  }
  return out.sort((a, b) => b[1].length - a[1].length);
}

const USER_INFO = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]+@/gi;

/** Masks the site's secrets and URL user-info in a text (error, prompt). */
export function maskRunText(text: string, siteId: string): string {
  let out = text;
  for (const [, value] of secretsOf(siteId)) out = out.split(value).join(REDACTED);
  return out.replace(USER_INFO, `$1${REDACTED}@`);
}

/** Masks a query URL so that each secret can be put back: "[REDACTED:<input key>]". */
export function maskQueryUrl(url: string, siteId: string): string {
  let out = url;
  for (const [key, value] of secretsOf(siteId)) out = out.split(value).join(`[REDACTED:${key}]`);
  return out.replace(USER_INFO, `$1${REDACTED}@`);
}

/**
 * Puts the site's current secret values back into a masked query URL. A bare
 * "[REDACTED]" is filled only when the site has exactly one secret value.
 */
export function restoreQueryUrl(url: string, siteId: string): string {
  let values: Record<string, string>;
  try {
    values = source(siteId) ?? {};
  } catch {
    values = {};
  }
  let out = url.replace(/\[REDACTED:([^\]]+)\]/g, (whole, key: string) => (typeof values[key] === 'string' ? values[key]! : whole));
  const distinct = [...new Set(Object.values(values).filter((v) => typeof v === 'string' && v !== ''))];
  // Masked user-info ("…://[REDACTED]@") is not a site secret and stays.
  if (distinct.length === 1) out = out.replace(/\[REDACTED\](?!@)/g, () => distinct[0]!);
  return out;
}
