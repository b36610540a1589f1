import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { sha256Hex, sha256HexAsync } from './sha256';

const big = Uint8Array.from({ length: 200_000 }, (_, i) => (i * 31) & 255);

describe('sha256Hex', () => {
  it.each<[string, Uint8Array | string, string]>([
    ['the empty text', '', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['"abc" as text', 'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['"abc" as bytes', new TextEncoder().encode('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['a text hashes its UTF-8 bytes', '配音', createHash('sha256').update('配音', 'utf8').digest('hex')],
    ['a large buffer', big, createHash('sha256').update(big).digest('hex')],
  ])('%s, both ways alike', async (_name, data, hex) => {
    expect(sha256Hex(data)).toBe(hex);
    expect(await sha256HexAsync(data)).toBe(hex);
  });
});
