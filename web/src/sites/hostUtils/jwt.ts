// The token module handed to sites as `jsonwebtoken`: HS256 signing only.
import { Buffer } from 'buffer';
import { createHmac } from './hashing';

export interface SignOptions {
  algorithm?: string;
  header?: Record<string, unknown>;
  noTimestamp?: boolean;
  expiresIn?: number | string;
  notBefore?: number | string;
  issuer?: unknown;
  subject?: unknown;
  audience?: unknown;
  jwtid?: unknown;
}

const UNIT_SECONDS: Record<string, number> = { ms: 0.001, s: 1, m: 60, h: 3600, d: 86400 };

function durationSeconds(value: number | string): number {
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error('jwt 时长必须是有限数值。');
    return Math.floor(value);
  }
  const m = typeof value === 'string' ? /^\s*(\d+(?:\.\d+)?)\s*(ms|s|m|h|d)?\s*$/i.exec(value) : null;
  if (!m) throw new Error(`无法解析 jwt 时长：${String(value)}`);
  return Math.floor(Number(m[1]) * UNIT_SECONDS[(m[2] ?? 's').toLowerCase()]!);
}

const base64url = (bytes: Uint8Array): string =>
  Buffer.from(bytes).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

/** Signs the payload as an HS256 token; `now` is the clock in milliseconds (tests pass their own). */
export function sign(payload: unknown, secret: unknown, options: SignOptions = {}, now: () => number = Date.now): string {
  const algorithm = options.algorithm ?? 'HS256';
  if (algorithm !== 'HS256') throw new Error(`jwtShim 仅支持 HS256 算法，收到：${String(algorithm)}`);
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) throw new Error('jwt payload 必须是普通对象。');
  if (typeof secret !== 'string' || secret === '') throw new Error('jwt secret 必须是非空字符串。');
  const header = { ...(options.header ?? {}), alg: 'HS256', typ: 'JWT' };
  const claims: Record<string, unknown> = { ...(payload as Record<string, unknown>) };
  const seconds = Math.floor(now() / 1000);
  const setIfAbsent = (claim: string, value: unknown): void => {
    if (value !== undefined && !(claim in claims)) claims[claim] = value;
  };
  if (!options.noTimestamp && !('iat' in claims)) claims.iat = seconds;
  if (options.expiresIn !== undefined) setIfAbsent('exp', seconds + durationSeconds(options.expiresIn));
  if (options.notBefore !== undefined) setIfAbsent('nbf', seconds + durationSeconds(options.notBefore));
  setIfAbsent('iss', options.issuer);
  setIfAbsent('sub', options.subject);
  setIfAbsent('aud', options.audience);
  setIfAbsent('jti', options.jwtid);
  const enc = new TextEncoder();
  const head = `${base64url(enc.encode(JSON.stringify(header)))}.${base64url(enc.encode(JSON.stringify(claims)))}`;
  return `${head}.${base64url(createHmac('sha256', secret).update(head).digest())}`;
}

export const siteJwt = { sign };
