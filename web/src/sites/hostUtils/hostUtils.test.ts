import { createHmac as nodeHmac } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { createHash, createHmac, estimateDataUriBytes, parseSizeText, randomBytes, sign, sniffMediaType } from '.';

describe('hashing module', () => {
  it('SHA-256 of "abc" in any algorithm case, chained updates and encodings', () => {
    const hex = 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad';
    expect(createHash('sha256').update('abc').digest('hex')).toBe(hex);
    expect(createHash('SHA256').update('a').update(new Uint8Array([0x62, 0x63])).digest().toString('hex')).toBe(hex);
    expect(createHash('sha256').update('YWJj', 'base64').digest('base64')).toBe(Buffer.from(hex, 'hex').toString('base64'));
    expect(() => createHash('md5')).toThrow('nodeCryptoShim 仅支持 sha256 算法，收到：md5');
  });

  it.each([
    ['0b'.repeat(20), 'Hi There', 'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'],
    [Buffer.from('Jefe').toString('hex'), 'what do ya want for nothing?', '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'],
    ['aa'.repeat(131), 'Test Using Larger Than Block-Size Key - Hash Key First', '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54'],
  ])('HMAC-SHA256 vector (key %s)', (keyHex, data, mac) => {
    expect(createHmac('sha256', new Uint8Array(Buffer.from(keyHex, 'hex'))).update(data).digest('hex')).toBe(mac);
  });

  it('randomBytes: sizes and refusals', () => {
    expect(randomBytes(0).length).toBe(0);
    const big = randomBytes(70_000);
    expect(big.length).toBe(70_000);
    expect(big.subarray(65_536).some((b) => b !== 0)).toBe(true);
    expect(() => randomBytes(1.5)).toThrow('randomBytes 的 size 必须是非负整数。');
  });
});

describe('token module', () => {
  const clock = () => 1_700_000_000_500;
  const decode = (part: string) => JSON.parse(Buffer.from(part, 'base64url').toString('utf8'));

  it('signs HS256 with the claims of the options and a fake clock', () => {
    const token = sign({ sub: 'me', exp: 5 }, 'top-secret', { expiresIn: '1h', notBefore: 90.9, issuer: 'tv', header: { kid: 'k1', alg: 'none' } }, clock);
    const [h, p, s] = token.split('.');
    expect(decode(h!)).toEqual({ kid: 'k1', alg: 'HS256', typ: 'JWT' });
    expect(decode(p!)).toEqual({ sub: 'me', exp: 5, iat: 1_700_000_000, nbf: 1_700_000_090, iss: 'tv' });
    expect(s).toBe(nodeHmac('sha256', 'top-secret').update(`${h}.${p}`).digest('base64url'));
    const plain = sign({}, 'k', { expiresIn: '1.5d', noTimestamp: true }, clock).split('.')[1]!;
    expect(decode(plain)).toEqual({ exp: 1_700_000_000 + 129_600 });
  });

  it.each([
    [[{}, 'k', { algorithm: 'RS256' }], 'jwtShim 仅支持 HS256 算法，收到：RS256'],
    [[[], 'k'], 'jwt payload 必须是普通对象。'],
    [[{}, ''], 'jwt secret 必须是非空字符串。'],
    [[{}, 'k', { expiresIn: '2 weeks' }], '无法解析 jwt 时长：2 weeks'],
    [[{}, 'k', { expiresIn: Infinity }], 'jwt 时长必须是有限数值。'],
  ])('refuses %j', (args, message) => {
    expect(() => (sign as (...a: unknown[]) => string)(...args)).toThrow(message);
  });
});

describe('media helpers', () => {
  const ascii = (s: string) => [...s].map((c) => c.charCodeAt(0));
  it.each([
    [[0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10], 'image/png'],
    [[0x89, 0x50, 0x4e, 0x47], ''],
    [[0xff, 0xd8, 0xff], 'image/jpeg'],
    [ascii('GIF89a'), 'image/gif'],
    [[...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WEBP')], 'image/webp'],
    [[0, 0, 0, 24, ...ascii('ftypisom')], 'video/mp4'],
    [[0x1a, 0x45, 0xdf, 0xa3], 'video/webm'],
    [ascii('hello world!'), ''],
  ])('sniffs %j as "%s"', (bytes, type) => {
    expect(sniffMediaType(new Uint8Array(bytes))).toBe(type);
  });

  it.each([
    ['10mb', 10_485_760],
    ['1.5mb', 1_572_864],
    ['512 KB', 524_288],
    ['100', 100],
    ['abc', 10_485_760],
  ])('size text %s', (text, bytes) => {
    expect(parseSizeText(text)).toBe(bytes);
  });

  it('estimates the decoded size of a data URI', () => {
    expect(estimateDataUriBytes('data:image/png;base64,YWJjZA==')).toBe(4);
    expect(estimateDataUriBytes('data:image/png;base64,YWJjZGU=')).toBe(5);
    expect(estimateDataUriBytes('data:image/png;base64,YWJj')).toBe(3);
  });
});
