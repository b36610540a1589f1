import { describe, expect, it } from 'vitest';
import { type ErrorTextOptions, errorText } from './errorText';

class HostFault extends Error {}

describe('errorText', () => {
  const plain = { message: 'plain message' };
  it.each<[string, unknown, ErrorTextOptions, string]>([
    ['an error gives its message', new Error('disk full'), {}, 'disk full'],
    ['a subclass too', new HostFault('denied'), {}, 'denied'],
    ['a host answer is a text', 'Command x not found', {}, 'Command x not found'],
    ['a number as text', 42, {}, '42'],
    ['null as text by default', null, {}, 'null'],
    ['undefined as text by default', undefined, {}, 'undefined'],
    ['a plain object is not read by default', plain, {}, '[object Object]'],
    ['a plain object gives its message when asked', plain, { messageField: true }, 'plain message'],
    ['a non-text message is not taken', { message: 5 }, { messageField: true }, '[object Object]'],
    ['an error still wins with messageField', new Error('e'), { messageField: true }, 'e'],
    ['null gives the null text', null, { nullText: '' }, ''],
    ['undefined gives the null text', undefined, { nullText: '未知错误' }, '未知错误'],
    ['the null text leaves other values alone', 0, { nullText: '' }, '0'],
    ['fallback for a text', 'boom', { fallback: 'failed' }, 'failed'],
    ['fallback for an empty message', new Error(''), { fallback: 'failed' }, 'failed'],
    ['no fallback for a message', new Error('timeout'), { fallback: 'failed' }, 'timeout'],
    ['an empty message stays empty without fallback', new Error(''), {}, ''],
  ])('%s', (_name, value, options, expected) => {
    expect(errorText(value, options)).toBe(expected);
  });
});
