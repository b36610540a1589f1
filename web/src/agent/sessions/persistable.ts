// What may go into a session file: plain JSON only, and never a secret in
// clear. `assertPersistable` refuses values JSON cannot hold faithfully;
// `redactForStorage` makes the stored copy, with every secret-looking text
// and every secret-named field's value replaced by "[REDACTED]" (the caller's
// value is left as it is, so the running turn keeps what it read).
import { REDACTED, isPlaceholder, looksLikeCredential, redactSecretText, secretNameKind } from '@/shell/secretText';

/** Nesting past which the quick check hands over to the exact one (a cycle looks like endless nesting). */
const QUICK_DEPTH = 256;

/** True when nothing under `v` is a function, big integer or symbol within the depth limit. */
function quickCheck(v: unknown, depth: number): boolean {
  const t = typeof v;
  if (t === 'function' || t === 'bigint' || t === 'symbol') return false;
  if (t !== 'object' || v === null) return true;
  if (depth > QUICK_DEPTH) return false;
  if (Array.isArray(v)) {
    for (let i = 0; i < v.length; i++) if (!quickCheck(v[i], depth + 1)) return false;
    return true;
  }
  for (const key in v as object) {
    if (Object.prototype.hasOwnProperty.call(v, key) && !quickCheck((v as Record<string, unknown>)[key], depth + 1)) return false;
  }
  return true;
}

/**
 * Throws when the value holds something JSON cannot store as it is
 * (functions, big integers, symbols, cycles), naming where it sits.
 */
export function assertPersistable(value: unknown): void {
  if (quickCheck(value, 0)) return;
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
}

function redactFieldValue(kind: 'secret' | 'credential', v: unknown): unknown {
  if (v === null || v === undefined || typeof v === 'boolean') return v;
  if (typeof v === 'string') {
    if (isPlaceholder(v) || v === REDACTED) return v;
    // "key" or "sk" hold ordinary values too ("shot-1"): only a key-shaped one goes.
    if (kind === 'credential' && !looksLikeCredential(v)) return redactSecretText(v);
    return REDACTED;
  }
  return kind === 'credential' ? redactValue(v) : REDACTED;
}

function redactValue(v: unknown): unknown {
  if (typeof v === 'string') return redactSecretText(v);
  if (typeof v !== 'object' || v === null) return v;
  if (Array.isArray(v)) {
    let out: unknown[] | null = null;
    for (let i = 0; i < v.length; i++) {
      const x = v[i];
      const y = redactValue(x);
      if (y !== x && !out) out = v.slice(0, i);
      if (out) out.push(y);
    }
    return out ?? v;
  }
  let out: Record<string, unknown> | null = null;
  const keys = Object.keys(v);
  for (let i = 0; i < keys.length; i++) {
    const key = keys[i]!;
    const x = (v as Record<string, unknown>)[key];
    const kind = secretNameKind(key);
    const y = kind ? redactFieldValue(kind, x) : redactValue(x);
    if (y !== x && !out) {
      out = {};
      for (let j = 0; j < i; j++) out[keys[j]!] = (v as Record<string, unknown>)[keys[j]!];
    }
    if (out) out[key] = y;
  }
  return out ?? v;
}

/**
 * The value as it may be stored: texts pass through the secret detector and
 * secret-named fields keep only a placeholder. Parts without secrets are
 * shared with the input (nothing is changed in place), so the result is for
 * writing, not for editing.
 */
export function redactForStorage<T>(value: T): T {
  return redactValue(value) as T;
}

/** The stored JSON text of `value`. */
export function storedJson(value: unknown, space?: number): string {
  return JSON.stringify(redactValue(value), null, space);
}
