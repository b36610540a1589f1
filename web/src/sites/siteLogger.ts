// The logger handed to sites: every record is masked before it leaves (data
// URIs shortened, credentials and secret-named values replaced).
import type { SiteContext } from './compileSite';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface SiteLogRecord {
  level: LogLevel;
  message: string;
  audit: SiteContext['audit'];
  details?: unknown;
}

export type LogSink = (record: SiteLogRecord) => void;

const MAX_TEXT = 2000;
const MAX_ITEMS = 50;
const MAX_MEMBERS = 100;
const SECRET_KEY = /authorization|api-key|api_key|apikey|token|secret/i;

/** Masks credentials in a log text and cuts it to 2,000 characters. */
export function maskLogText(text: string): string {
  let out = text
    .replace(/data:([^;,\s"']+);base64,([A-Za-z0-9+/=_-]*)/g, (_m, type: string, payload: string) => `data:${type};base64,[REDACTED ${payload.length} chars]`)
    .replace(/(authorization\s*[:=]?\s*["']?bearer\s+)(?!\[REDACTED\])[^\s"',;}]+/gi, '$1[REDACTED]')
    .replace(/\bBearer\s+[A-Za-z0-9._~+/=-]{8,}/gi, 'Bearer [REDACTED]')
    // Keys carried in a URL's query (a task's query address may hold one).
    .replace(/([?&](?:key|api[-_]?key|access[-_]?token|token|secret|signature|sig)=)[^&\s#"']+/gi, '$1[REDACTED]')
    .replace(/\b(api-key|api_key|apikey|token|secret)\s*["']?\s*[:=]\s*["']?(?!\[REDACTED\])[^\s"',;&}]+/gi, '$1=[REDACTED]');
  if (out.length > MAX_TEXT) out = `${out.slice(0, MAX_TEXT)}…[truncated]`;
  return out;
}

/** A masked copy of log details: secret-named members replaced, lists and objects shortened. */
export function maskLogDetails(value: unknown, seen = new WeakSet<object>()): unknown {
  if (typeof value === 'string') return maskLogText(value);
  if (typeof value !== 'object' || value === null) return value;
  if (seen.has(value)) return '[Circular]';
  seen.add(value);
  if (Array.isArray(value)) return value.slice(0, MAX_ITEMS).map((v) => maskLogDetails(v, seen));
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(value).slice(0, MAX_MEMBERS)) {
    out[key] = SECRET_KEY.test(key) ? '[REDACTED]' : maskLogDetails((value as Record<string, unknown>)[key], seen);
  }
  return out;
}

function consoleSink(record: SiteLogRecord): void {
  const args: unknown[] = [`[api-site] ${record.message}`];
  if ('details' in record) args.push(record.details);
  const write = record.level === 'debug' ? console.debug : record.level === 'warn' ? console.warn : record.level === 'error' ? console.error : console.info;
  write(...args);
}

export type SiteLogger = ((message: unknown, details?: unknown) => void) & Record<LogLevel, (message: unknown, details?: unknown) => void>;

export function createSiteLogger(context: SiteContext, sink: LogSink = consoleSink): SiteLogger {
  const emit =
    (level: LogLevel) =>
    (message: unknown, ...rest: unknown[]): void => {
      const record: SiteLogRecord = { level, message: maskLogText(String(message ?? '')), audit: { ...context.audit } };
      if (rest.length > 0) record.details = maskLogDetails(rest[0]);
      try {
        sink(record);
      } catch {
        // A failing sink never fails the site.
      }
    };
  const logger = emit('info') as SiteLogger;
  for (const level of ['debug', 'info', 'warn', 'error'] as const) logger[level] = emit(level);
  return logger;
}

