import { describe, expect, it } from 'vitest';
import { stripBom } from './bom';

describe('stripBom', () => {
  it.each<[string, string]>([
    ['\uFEFF{"a":1}', '{"a":1}'],
    ['\uFEFF\uFEFFx', '\uFEFFx'],
    ['a\uFEFFb', 'a\uFEFFb'],
    ['plain', 'plain'],
    ['\uFEFF', ''],
    ['', ''],
  ])('%j becomes %j', (text, expected) => {
    expect(stripBom(text)).toBe(expected);
  });
});
