// Standard base64 both ways for request and response bodies: both use the
// engine's own codec when it has one; else the encoder works in slices so
// that large bodies do not overflow the call stack, and the decoder writes
// several texts into one buffer without a binary string. Text from outside
// (data URIs of sites, files, pastes) goes through the checking decoder.
const B64_SLICE = 32_768;

type NativeBase64Source = Uint8Array & { toBase64?: () => string };

/**
 * Standard base64: the engine's own encoder when it has one (a 60 MB video
 * in a tenth of a second, where building a binary string takes many
 * seconds), else in slices so that large bodies do not overflow the call stack.
 */
export function bytesToBase64(bytes: Uint8Array): string {
  const native = bytes as NativeBase64Source;
  if (typeof native.toBase64 === 'function') return native.toBase64();
  let binary = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + B64_SLICE));
  }
  return btoa(binary);
}

const B64_VALUES = (() => {
  const table = new Uint8Array(128);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/** The number of bytes a standard base64 text stands for. */
function decodedLength(b64: string): number {
  let len = b64.length;
  while (len > 0 && b64.charCodeAt(len - 1) === 61) len--; // "="
  return (len * 3) >> 2;
}

type NativeBase64Target = Uint8Array & { setFromBase64?: (text: string) => { read: number; written: number } };

/**
 * Decodes standard base64 (from the host, so well formed) into `out` from
 * `at` on; answers the number of bytes written. The engine's own decoder
 * when it has one, else a table without a binary string.
 */
function decodeBase64Into(b64: string, out: Uint8Array, at: number): number {
  const target = out.subarray(at) as NativeBase64Target;
  if (typeof target.setFromBase64 === 'function') return target.setFromBase64(b64).written;
  let len = b64.length;
  while (len > 0 && b64.charCodeAt(len - 1) === 61) len--;
  const t = B64_VALUES;
  let o = at;
  let i = 0;
  for (; i + 4 <= len; i += 4) {
    const v =
      (t[b64.charCodeAt(i) & 127]! << 18) |
      (t[b64.charCodeAt(i + 1) & 127]! << 12) |
      (t[b64.charCodeAt(i + 2) & 127]! << 6) |
      t[b64.charCodeAt(i + 3) & 127]!;
    out[o++] = v >> 16;
    out[o++] = (v >> 8) & 255;
    out[o++] = v & 255;
  }
  if (len - i >= 2) {
    const v = (t[b64.charCodeAt(i) & 127]! << 18) | (t[b64.charCodeAt(i + 1) & 127]! << 12) |
      (len - i === 3 ? t[b64.charCodeAt(i + 2) & 127]! << 6 : 0);
    out[o++] = v >> 16;
    if (len - i === 3) out[o++] = (v >> 8) & 255;
  }
  return o - at;
}

/** Standard base64 text (from the host), or several decoded one after another, as one buffer. */
export function base64ToBytes(b64: string | readonly string[]): Uint8Array {
  const parts = typeof b64 === 'string' ? [b64] : b64;
  let total = 0;
  for (const part of parts) total += decodedLength(part);
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) at += decodeBase64Into(part, out, at);
  return out;
}

/**
 * Standard base64 from outside (a data URI's payload): white space is
 * ignored and a malformed text throws, as the engine's `atob` does.
 */
export function parseBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text.replace(/\s+/g, ''));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}
