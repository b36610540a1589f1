// The messages between the page and a site realm, and the forms in which
// errors, requests and responses cross. Everything that crosses is cloned
// (never shared), and byte bodies move as transferable buffers.

/** An error as it crosses: its name and message, and the poller's terminal flag. */
export interface WireError {
  name: string;
  message: string;
  pollTerminal?: boolean;
}

export interface WireRequest {
  url: string;
  method?: string;
  headers: Array<[string, string]>;
  body: string | ArrayBuffer | null;
  redirect?: RequestRedirect;
}

export interface WireResponse {
  status: number;
  statusText: string;
  url: string;
  headers: Array<[string, string]>;
  body: ArrayBuffer | null;
}

/** What a site's evaluation answers: its manifest and the kind of every export. */
export interface WireExports {
  vendor: unknown;
  kinds: Record<string, string>;
}

export type PageToRealm =
  | { t: 'load'; code: string; hash: string }
  | { t: 'ping'; n: number }
  | {
      t: 'eval';
      id: number;
      inst: number;
      names: string[];
      audit: unknown;
      thinking?: unknown;
      overrides: Record<string, string> | null;
    }
  | { t: 'call'; id: number; inst: number; fn: string; args: unknown[] }
  | { t: 'abort'; inst: number }
  | { t: 'drop'; inst: number }
  | { t: 'capr'; id: number; ok: true; value: unknown }
  | { t: 'capr'; id: number; ok: false; error: WireError };

export type RealmToPage =
  | { t: 'ready' }
  | { t: 'pong'; n: number }
  | { t: 'done'; id: number; ok: true; value: unknown }
  | { t: 'done'; id: number; ok: false; error: WireError }
  | { t: 'cap'; id: number; inst: number; name: string; args: unknown[] }
  | { t: 'capAbort'; id: number }
  | { t: 'note'; inst: number; name: 'log' | 'progress'; args: unknown[] };

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : v == null ? fallback : String(v));

export function toWireError(e: unknown): WireError {
  const o = typeof e === 'object' && e !== null ? (e as { name?: unknown; message?: unknown; pollTerminal?: unknown }) : null;
  const out: WireError = {
    name: o ? text(o.name, 'Error') : 'Error',
    message: o ? text(o.message) : text(e),
  };
  if (o?.pollTerminal === true) out.pollTerminal = true;
  return out;
}

export function fromWireError(w: unknown): Error {
  const o = typeof w === 'object' && w !== null ? (w as Partial<WireError>) : {};
  const e = new Error(text(o.message)) as Error & { pollTerminal?: boolean };
  e.name = text(o.name, 'Error') || 'Error';
  if (o.pollTerminal === true) e.pollTerminal = true;
  return e;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

/** Reads a response whole; the body's buffer is for the transfer list. */
export async function responseToWire(res: Response): Promise<WireResponse> {
  const headers: Array<[string, string]> = [];
  res.headers.forEach((value, name) => headers.push([name, value]));
  const body = NULL_BODY_STATUS.has(res.status) ? null : await res.arrayBuffer();
  return { status: res.status, statusText: res.statusText, url: res.url, headers, body };
}

export function wireToResponse(w: WireResponse): Response {
  // The constructor takes 200 to 599 only; anything else arrives as a gateway failure.
  const status = Number.isInteger(w.status) && w.status >= 200 && w.status <= 599 ? w.status : 502;
  const res = new Response(NULL_BODY_STATUS.has(status) ? null : w.body, { status, statusText: w.statusText, headers: w.headers });
  Object.defineProperty(res, 'url', { value: w.url });
  return res;
}

/** The progress record a site may report, with nothing else kept. */
export function cleanProgress(p: unknown): { phase: 'submit' | 'poll' | 'download'; message?: string; taskId?: string; queryUrl?: string; queryAuth?: { header: string; scheme?: 'Bearer' } } | null {
  if (typeof p !== 'object' || p === null) return null;
  const o = p as Record<string, unknown>;
  if (o.phase !== 'submit' && o.phase !== 'poll' && o.phase !== 'download') return null;
  const out: ReturnType<typeof cleanProgress> & object = { phase: o.phase };
  for (const key of ['message', 'taskId', 'queryUrl'] as const) if (typeof o[key] === 'string') out[key] = o[key] as string;
  const auth = o.queryAuth as Record<string, unknown> | undefined;
  if (typeof auth === 'object' && auth !== null && typeof auth.header === 'string') {
    out.queryAuth = { header: auth.header, ...(auth.scheme === 'Bearer' ? { scheme: 'Bearer' as const } : {}) };
  }
  return out;
}
