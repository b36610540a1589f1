import { describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64, parseBase64 } from './base64';

const bytesOf = (n: number): Uint8Array => Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 255);

describe('base64', () => {
  // 0–4 cover every padding; 100,000 crosses the encoder's 32 KiB slices.
  it.each([0, 1, 2, 3, 4, 255, 100_000])('%i bytes both ways, as the standard alphabet writes them', (n) => {
    const bytes = bytesOf(n);
    const text = Buffer.from(bytes).toString('base64');
    const hex = (b: Uint8Array): string => Buffer.from(b).toString('hex');
    expect(bytesToBase64(bytes)).toBe(text);
    expect(hex(base64ToBytes(text))).toBe(hex(bytes));
    expect(hex(parseBase64(text))).toBe(hex(bytes));
  });

  it('decodes several texts into one buffer', () => {
    const a = bytesOf(5);
    const b = bytesOf(7);
    const joined = base64ToBytes([Buffer.from(a).toString('base64'), Buffer.from(b).toString('base64')]);
    expect(joined).toEqual(Uint8Array.from([...a, ...b]));
  });

  it.each<[string, string, number[] | null]>([
    ['white space inside is ignored', 'aG k=\n', [104, 105]],
    ['line breaks of a wrapped payload', 'aGVs\r\nbG8=', [104, 101, 108, 108, 111]],
    ['a character outside the alphabet throws', 'aG*k', null],
    ['a text of impossible length throws', 'a', null],
  ])('outside text: %s', (_name, text, expected) => {
    if (expected === null) expect(() => parseBase64(text)).toThrow();
    else expect([...parseBase64(text)]).toEqual(expected);
  });
});
