// What may go into a session file: plain JSON only, and never a secret in
// clear. `assertPersistable` refuses values JSON cannot hold faithfully;
// `redactForStorage` makes the stored copy, with every secret-looking text
// and every secret-named field's value replaced by "[REDACTED]" (the caller's
// value is left as it is, so the running turn keeps what it read).
import { REDACTED, redactSecretText } from '../secretText';

const SECRET_KEY_ENDINGS = ['apikey', 'accesstoken', 'refreshtoken', 'clientsecret', 'privatekey'];
const PLACEHOLDER_VALUES = new Set(['', 'string', 'undefined', 'null', 'none', 'example', 'placeholder', 'yourkey', 'your-key', 'your_key', '[redacted]']);

/** Whether an object key names a secret (api keys, tokens, passwords, authorization). */
export function isSecretKey(key: string): boolean {
  const k = key.toLowerCase().replace(/[-_\s]/g, '');
  return SECRET_KEY_ENDINGS.some((e) => k.endsWith(e)) || k.includes('authorization') || k === 'secret' || k === 'password';
}

/** Throws when the value holds something JSON cannot store as it is (functions, big integers, symbols, cycles). */
export function assertPersistable(value: unknown): void {
  const seen = new Set<object>();
  const walk = (v: unknown, path: string): void => {
    switch (typeof v) {
      case 'function':
        throw new Error(`Runtime function is not persistable at ${path}`);
      case 'bigint':
      case 'symbol':
        throw new Error(`Non-JSON runtime value is not persistable at ${path}`);
      case 'object': {
        if (v === null) return;
        if (seen.has(v)) throw new Error(`Cyclic runtime value is not persistable at ${path}`);
        seen.add(v);
        if (Array.isArray(v)) {
          for (let i = 0; i < v.length; i++) walk(v[i], `${path}[${i}]`);
        } else {
          for (const key of Object.keys(v)) walk((v as Record<string, unknown>)[key], `${path}.${key}`);
        }
        seen.delete(v);
        return;
      }
      default:
        return;
    }
  };
  walk(value, '$');
  try {
    JSON.stringify(value);
  } catch {
    throw new Error('Runtime value is not JSON serializable');
  }
}

function redactFieldValue(v: unknown): unknown {
  if (v === null || v === undefined || typeof v === 'boolean') return v;
  if (typeof v === 'string') return PLACEHOLDER_VALUES.has(v.toLowerCase()) || /^\*+$/.test(v) ? v : REDACTED;
  return REDACTED;
}

/**
 * A JSON copy of `value` for storage: texts pass through the secret detector
 * and secret-named fields keep only a placeholder. Values JSON drops
 * (undefined members, functions) are dropped here too.
 */
export function redactForStorage<T>(value: T): T {
  const walk = (v: unknown): unknown => {
    if (typeof v === 'string') return redactSecretText(v);
    if (typeof v !== 'object' || v === null) return typeof v === 'number' && !Number.isFinite(v) ? null : v;
    if (Array.isArray(v)) return v.map((x) => (x === undefined || typeof x === 'function' ? null : walk(x)));
    if (typeof (v as { toJSON?: unknown }).toJSON === 'function') return walk(JSON.parse(JSON.stringify(v)));
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(v)) {
      const x = (v as Record<string, unknown>)[key];
      if (x === undefined || typeof x === 'function' || typeof x === 'symbol') continue;
      out[key] = isSecretKey(key) ? redactFieldValue(x) : walk(x);
    }
    return out;
  };
  return walk(value) as T;
}
