// The network audit: one entry when a request leaves through the gateway (or
// a media download starts) and one when it answers or fails. Entries go to
// the console, to the newest 100 in local storage and, inside the host, to
// ".logs/network-audit.log" (one JSON object per line, never trimmed).
// Bodies are summarised: lengths, keys and a few picked fields, never the
// prompt text or image data.
import { invoke, isDesktopHost } from '@/host';
import { logsRoot } from '@/shell/workPaths';

export const NETWORK_AUDIT_KEY = 'pv_network_audit';
export const NETWORK_AUDIT_FILE = 'network-audit.log';
const KEEP_IN_STORAGE = 100;
const LONG_TEXT = 32_768;
const SCAN_CHARS = 8_000;
const MAX_KEYS = 30;
const PICKED_FIELDS = ['model', 'size', 'imageSize', 'aspect_ratio', 'resolution', 'quality', 'seconds', 'duration', 'n'];

export type BodySummary = Record<string, unknown> | null;

export type NetworkAuditFields =
  | { phase: 'request'; target: string; method: string; body: BodySummary }
  | { phase: 'response'; target: string; method: string; status: number; ok: boolean }
  | { phase: 'error'; target: string; method: string; message: string };

export type NetworkAuditEntry = { time: string } & NetworkAuditFields;

/** The URL's origin and path ("/" when empty), without query and fragment. */
export function auditTarget(url: string): string {
  try {
    const u = new URL(url);
    return `${u.origin}${u.pathname || '/'}`;
  } catch {
    return '[invalid-url]';
  }
}

/** Keys of a long JSON text, found in its first 8,000 characters. */
function scanKeys(text: string): string[] {
  if (!text.startsWith('{')) return [];
  const keys: string[] = [];
  const pattern = /"((?:\\.|[^"\\]){1,80})"\s*:/g;
  for (const m of text.slice(0, SCAN_CHARS).matchAll(pattern)) {
    keys.push((m[1] ?? '').replace(/\\"/g, '"'));
    if (keys.length >= MAX_KEYS) break;
  }
  return keys;
}

function isDataImage(value: unknown): value is string {
  return typeof value === 'string' && value.slice(0, 11).toLowerCase() === 'data:image/';
}

function describeImage(value: unknown): Record<string, unknown> {
  if (isDataImage(value)) return { image: `data-uri(${value.length})` };
  if (typeof value === 'string') {
    try {
      const u = new URL(value);
      if (u.protocol === 'http:' || u.protocol === 'https:') return { image: auditTarget(value) };
    } catch {
      // not a URL: described by its length below
    }
    return { image: `media(${value.length})` };
  }
  if (Array.isArray(value)) {
    return { images: value.slice(0, 10).map((v) => (isDataImage(v) ? `data-uri(${v.length})` : typeof v)) };
  }
  return {};
}

/** What the audit keeps of a request body. */
export function summarizeBody(body: unknown): BodySummary {
  if (body === null || body === undefined) return null;
  if (typeof body !== 'string') {
    const name = (body as { constructor?: { name?: unknown } }).constructor?.name;
    return { bodyType: typeof name === 'string' && name ? name : typeof body };
  }
  if (body.length > LONG_TEXT) return { rawLen: body.length, keys: scanKeys(body) };
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return { rawLen: body.length };
  }
  if (parsed === null) return { rawLen: body.length };
  const obj = Object(parsed) as Record<string, unknown>;
  const summary: Record<string, unknown> = { keys: Object.keys(obj).slice(0, MAX_KEYS) };
  for (const field of PICKED_FIELDS) {
    if (obj[field] !== undefined && obj[field] !== null) summary[field] = obj[field];
  }
  if (typeof obj.prompt === 'string') summary.promptLen = obj.prompt.length;
  for (const field of ['image', 'images', 'input_reference']) {
    if (obj[field] !== undefined && obj[field] !== null) {
      Object.assign(summary, describeImage(obj[field]));
      break;
    }
  }
  return summary;
}

let fileQueue: Promise<unknown> = Promise.resolve();

function storeLocally(entry: NetworkAuditEntry): void {
  try {
    const raw = globalThis.localStorage.getItem(NETWORK_AUDIT_KEY);
    const list = raw === null ? [] : (JSON.parse(raw) as unknown);
    if (!Array.isArray(list)) return;
    list.unshift(entry);
    globalThis.localStorage.setItem(NETWORK_AUDIT_KEY, JSON.stringify(list.slice(0, KEEP_IN_STORAGE)));
  } catch {
    // Unreadable or full storage: the short list misses this entry.
  }
}

/**
 * Writes one entry; never fails. The log file gets the entry even when local
 * storage is full or unreadable, so the full record never has gaps.
 */
export function writeNetworkAudit(fields: NetworkAuditFields): void {
  let entry: NetworkAuditEntry;
  try {
    entry = { time: new Date().toISOString(), ...fields };
    console.info('[pv-network]', entry);
  } catch {
    return;
  }
  storeLocally(entry);
  if (!isDesktopHost()) return;
  const content = `${JSON.stringify(entry)}\n`;
  // One append at a time, so the file keeps the order of the entries.
  fileQueue = fileQueue
    .then(() => logsRoot())
    .then((root) => invoke('fs_append', { root, rel: NETWORK_AUDIT_FILE, content }))
    .catch(() => {});
}

/** Resolves when every file write started so far has ended (tests). */
export function networkAuditFlushed(): Promise<void> {
  return fileQueue.then(() => {});
}

/** The entries kept in local storage, newest first (empty when unreadable). */
export function readStoredAudit(): NetworkAuditEntry[] {
  try {
    const list = JSON.parse(globalThis.localStorage.getItem(NETWORK_AUDIT_KEY) ?? '[]') as unknown;
    return Array.isArray(list) ? (list as NetworkAuditEntry[]) : [];
  } catch {
    return [];
  }
}
