// Image sizes read from the first bytes of each format, and board layouts.
import { describe, expect, it } from 'vitest';
import { ComposeShotboardError, boardSize, fitLabel, layoutShotboard, parseAspectRatio, parseRequestedSize, readImageSize, sizeMatchesRequest } from './index';

const bytes = (...parts: Array<number[] | string>): Uint8Array =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const pad = (n: number): number[] => new Array(n).fill(0);

describe('image sizes', () => {
  it.each([
    ['PNG', bytes([137, 80, 78, 71, 13, 10, 26, 10], pad(8), [0, 0, 2, 128, 0, 0, 1, 224], pad(4)), { width: 640, height: 480, format: 'png' }],
    ['JPEG with APP1 before SOF0', bytes([255, 216, 255, 225, 0, 4, 0, 0, 255, 192, 0, 17, 8, 1, 44, 1, 144], pad(8)), { width: 400, height: 300, format: 'jpeg' }],
    ['progressive JPEG (SOF2)', bytes([255, 216, 255, 194, 0, 17, 8, 0, 16, 0, 32], pad(8)), { width: 32, height: 16, format: 'jpeg' }],
    ['WebP VP8L of 1x1', bytes('RIFF', pad(4), 'WEBPVP8L', pad(5), [0, 0, 0, 0], pad(9)), { width: 1, height: 1, format: 'webp' }],
    ['WebP VP8X', bytes('RIFF', pad(4), 'WEBPVP8X', pad(8), [127, 2, 0, 223, 1, 0], pad(4)), { width: 640, height: 480, format: 'webp' }],
    ['GIF', bytes('GIF89a', [10, 0, 20, 0]), { width: 10, height: 20, format: 'gif' }],
  ])('%s', (_l, data, size) => {
    expect(readImageSize(data)).toEqual(size);
  });

  it('short, zero-sized and unknown data read as null; requests compare within a pixel or 0.01 of the ratio', () => {
    expect(readImageSize(bytes('GIF89a', [0, 0, 5, 0]))).toBeNull();
    expect(readImageSize(bytes('hello world!'))).toBeNull();
    expect(readImageSize(bytes([1, 2]))).toBeNull();
    expect(parseRequestedSize('1024 × 1536')).toEqual({ width: 1024, height: 1536 });
    expect(parseAspectRatio('16 : 9')).toBeCloseTo(16 / 9);
    expect(parseAspectRatio('3:0')).toBeNull();
    expect(sizeMatchesRequest({ width: 1023, height: 1536 }, { width: 1024, height: 1536 }, null)).toBe(true);
    expect(sizeMatchesRequest({ width: 1080, height: 1920 }, null, 9 / 16)).toBe(true);
    expect(sizeMatchesRequest({ width: 1000, height: 1000 }, null, 9 / 16)).toBe(false);
  });
});

describe('board layout', () => {
  const item = (n: number, type = 'character') => ({ assetId: `a${n}`, name: `资产${n}`, type });

  it('a 2K 16:9 board is 2560 x 1440 with gap 20 and a 403 px prop strip', () => {
    expect(boardSize('16:9', '2K')).toEqual({ width: 2560, height: 1440 });
    const l = layoutShotboard([item(1), item(2, 'scene'), item(3, 'prop'), item(1)], '16:9', '2K');
    expect({ gap: l.gap, strip: l.propStripH, main: l.mainAreaH, sources: l.sources }).toEqual({ gap: 20, strip: 403, main: 1037, sources: ['a1', 'a2', 'a3'] });
    expect(l.cells[0]).toMatchObject({ zone: 'main', x: 20, y: 20, w: 1250 });
    expect(l.cells[2]).toMatchObject({ zone: 'props', x: 20, y: 1037 + 32 });
  });

  it('ten main items overflow naming the tenth; props alone become main cells; nothing is empty', () => {
    const ten = Array.from({ length: 10 }, (_, i) => item(i + 1, i % 2 ? 'scene' : 'character'));
    const e = (() => {
      try {
        layoutShotboard(ten, '16:9', '2K');
      } catch (x) {
        return x as ComposeShotboardError;
      }
      return null;
    })();
    expect(e).toMatchObject({ code: 'overflow', names: ['资产10'], message: '主格超过 9 个，请删减 1 个主资产（资产10）' });
    const props = layoutShotboard([item(1, 'prop'), item(2, 'prop')], '9:16', '1K');
    expect(props.propStripH).toBe(0);
    expect(props.cells.every((c) => c.zone === 'main')).toBe(true);
    expect(() => layoutShotboard([item(1, 'voice')], '16:9', '2K')).toThrow('没有可拼接的资产图（角色/场景/道具均为空）');
  });

  it('labels shorten from the end to fit', () => {
    expect(fitLabel('  ', 20, 200)).toBe('未命名');
    expect(fitLabel('林夏', 20, 200)).toBe('林夏');
    expect(fitLabel('一个很长很长的名字', 20, 100)).toBe('一个很…');
  });
});
