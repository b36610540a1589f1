import { describe, expect, it } from 'vitest';
import { minutesSeconds, zeroPad } from './digits';

describe('digits', () => {
  it.each<[number, number | undefined, string]>([
    [7, undefined, '07'],
    [0, undefined, '00'],
    [12, undefined, '12'],
    [123, undefined, '123'],
    [5, 4, '0005'],
    [42, 3, '042'],
    [12345, 3, '12345'],
  ])('zeroPad(%i, %s) is %s', (n, width, text) => {
    expect(zeroPad(n, width)).toBe(text);
  });

  it.each<[number, string]>([
    [0, '0:00'],
    [5, '0:05'],
    [65, '1:05'],
    [600, '10:00'],
    [4500, '75:00'],
  ])('minutesSeconds(%i) is %s', (s, text) => {
    expect(minutesSeconds(s)).toBe(text);
  });
});
