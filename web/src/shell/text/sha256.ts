// Lower-case hexadecimal SHA-256 of bytes, or of a text's UTF-8 bytes.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';

const encoder = new TextEncoder();
const bytesOf = (data: Uint8Array | string): Uint8Array => (typeof data === 'string' ? encoder.encode(data) : data);

/** Computed in the page, at once: for small inputs and where no promise fits. */
export function sha256Hex(data: Uint8Array | string): string {
  return bytesToHex(sha256(bytesOf(data)));
}

/** Computed by the engine's digest, which keeps large files (audio, site sources) off the page's thread. */
export async function sha256HexAsync(data: Uint8Array | string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytesOf(data) as Uint8Array<ArrayBuffer>);
  return bytesToHex(new Uint8Array(digest));
}
