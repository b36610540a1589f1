// The synchronous hashing module handed to sites as `crypto`: SHA-256,
// HMAC-SHA256 and random bytes. Sites call these synchronously, so the
// browser's asynchronous digest cannot serve; the hashes come from
// @noble/hashes.
import { Buffer } from 'buffer';
import { sha256 } from '@noble/hashes/sha2.js';
import { hmac } from '@noble/hashes/hmac.js';

type Data = string | Uint8Array | ArrayBuffer;
/** Buffer's encoding names, read from its own type (Node's global types are not the page's). */
type Encoding = Parameters<Buffer['toString']>[0];

const RANDOM_PIECE = 65_536;

function checkAlgorithm(algorithm: unknown): void {
  if (typeof algorithm !== 'string' || algorithm.toLowerCase() !== 'sha256') {
    throw new Error(`nodeCryptoShim 仅支持 sha256 算法，收到：${String(algorithm)}`);
  }
}

function toBytes(data: Data, encoding?: string): Uint8Array {
  if (typeof data === 'string') return Buffer.from(data, (encoding ?? 'utf8') as Encoding);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return data;
}

/** Collects the data of `update` calls and hashes it all at `digest`. */
class Digest {
  private readonly parts: Uint8Array[] = [];
  constructor(private readonly finish: (data: Uint8Array) => Uint8Array) {}

  update(data: Data, encoding?: string): this {
    this.parts.push(toBytes(data, encoding));
    return this;
  }

  digest(): Buffer;
  digest(encoding: string): string;
  digest(encoding?: string): Buffer | string {
    const out = Buffer.from(this.finish(Buffer.concat(this.parts)));
    return encoding ? out.toString(encoding as Encoding) : out;
  }
}

export function createHash(algorithm: string): Digest {
  checkAlgorithm(algorithm);
  return new Digest((data) => sha256(data));
}

export function createHmac(algorithm: string, key: Data): Digest {
  checkAlgorithm(algorithm);
  const k = toBytes(key);
  return new Digest((data) => hmac(sha256, k, data));
}

export function randomBytes(size: number): Buffer {
  if (typeof size !== 'number' || !Number.isInteger(size) || size < 0) throw new Error('randomBytes 的 size 必须是非负整数。');
  const random = globalThis.crypto?.getRandomValues?.bind(globalThis.crypto);
  if (!random) throw new Error('当前宿主缺少 Web Crypto getRandomValues，无法同步生成随机字节。');
  const out = Buffer.alloc(size);
  for (let at = 0; at < size; at += RANDOM_PIECE) random(out.subarray(at, Math.min(size, at + RANDOM_PIECE)));
  return out;
}

export const siteCrypto = { createHash, createHmac, randomBytes };
