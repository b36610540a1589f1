// The workspace's per-shot rules: the first-frame mode's refusals, which
// assets neither model gets, the frame steps, preset checks and which
// dropped path a card takes.
import { describe, expect, it } from 'vitest';
import { type Asset, type ProjectRecord, emptyShot } from '@/records/projectRecord';
import type { ImageCapability, VideoCapability } from '@/media/compose';
import { FIRST_FRAME_TEXTS, overLimitAssetIds, toggleFirstFrame } from './shotModes';
import { FRAME_STEP_S, stepTime, unmuteVolume } from './frameStep';
import { presetRefusal } from './affixPresets';
import { pickDroppedPath } from './shotUploads';

const shots = () =>
  [1, 2].map((n) => {
    const s = emptyShot(n, 'user');
    s.id = `s${n}`;
    s.epIndex = n;
    return s;
  });
const work = (productType = 'palvo', assets: Asset[] = []): ProjectRecord => ({ id: 'w', name: 'w', productType, shots: [], assets }) as unknown as ProjectRecord;
const card = (id: string, type: string): Asset => ({ id, type, name: id, imageKey: `${id}.png` }) as unknown as Asset;

describe('the first-frame mode', () => {
  it('refuses comics, models without two frames and the last shot; sets and clears otherwise', () => {
    const cases: Array<[line: string, modes: unknown[] | null, at: number, text: string]> = [
      ['comic', ['endFrameOptional'], 0, FIRST_FRAME_TEXTS.comic],
      ['palvo', null, 0, FIRST_FRAME_TEXTS.unsupported],
      ['palvo', ['singleImage', 'text'], 0, FIRST_FRAME_TEXTS.unsupported],
      ['palvo', ['startEndRequired'], 1, FIRST_FRAME_TEXTS.last],
      ['palvo', [['imageReference:2']], 0, '已设为首帧：本镜片尾将定格到下一镜（镜2）分镜图'],
    ];
    for (const [line, modes, at, text] of cases) {
      const list = shots();
      const r = toggleFirstFrame(work(line), list[at]!, list, modes);
      expect([r.text, list[at]!.endFrameFromNext === true]).toEqual([text, r.ok]);
    }
    const list = shots();
    list[0]!.endFrameFromNext = true;
    expect(toggleFirstFrame(work(), list[0]!, list, null)).toEqual({ ok: true, text: FIRST_FRAME_TEXTS.cleared });
    expect(list[0]!.endFrameFromNext).toBe(false);
  });
});

describe('assets beyond the models', () => {
  const image = (max: number): ImageCapability => ({ siteId: 'a', modelName: 'm', singleImage: true, multiReference: true, maxReferenceImages: max, sizes: [], aspectRatios: [] });
  const video = (modes: unknown[]): VideoCapability => ({ siteId: 'b', modelName: 'v', multiReference: true, maxImageReferences: 0, audioAllowed: false, modes, aspectRatios: [], durationResolutionMap: [] });

  it('marks an asset only when every configured model leaves it out for its limits', () => {
    const p = work('palvo', [card('c1', 'character'), card('c2', 'character')]);
    const s = shots()[0]!;
    s.refIds = ['c1', 'c2'];
    s.gridKey = 'grid.png';
    const cases: Array<[ImageCapability | null, VideoCapability | null, string[]]> = [
      [null, null, []],
      [image(1), null, ['c2']],
      // The video model takes the storyboard image and one more: c1 fits, c2 does not.
      [image(1), video([['imageReference:2']]), ['c2']],
      [image(1), video([['imageReference:3']]), []],
      [image(2), video(['text']), []],
      [null, video(['text']), ['c1', 'c2']],
    ];
    for (const [i, v, want] of cases) expect(overLimitAssetIds(p, s, i, v)).toEqual(want);
  });
});

describe('small rules', () => {
  it('steps by one frame within 0 and half a frame before the end; unmutes to the last volume or 0.8', () => {
    expect(stepTime(0.01, -1, 4)).toBe(0);
    expect(stepTime(1, 1, 4)).toBeCloseTo(1 + FRAME_STEP_S);
    expect(stepTime(3.99, 1, 4)).toBeCloseTo(4 - FRAME_STEP_S / 2);
    expect(stepTime(2, 1, NaN)).toBeCloseTo(2 + FRAME_STEP_S);
    expect([unmuteVolume(0), unmuteVolume(0.35)]).toEqual([0.8, 0.35]);
  });

  it('checks a preset draft: name, content, and a name unique per kind and position ignoring case', () => {
    const list = [{ id: 'p1', name: 'Film', content: 'x', kind: 'image' as const, position: 'prefix' as const }];
    const draft = (name: string, content = 'c', position: 'prefix' | 'suffix' = 'prefix', id = '') => ({ id, name, content, kind: 'image' as const, position });
    expect([
      presetRefusal(list, draft('  ')),
      presetRefusal(list, draft('新', ' ')),
      presetRefusal(list, draft(' FILM ')),
      presetRefusal(list, draft('film', 'c', 'suffix')),
      presetRefusal(list, draft('film', 'c', 'prefix', 'p1')),
    ]).toEqual(['请填写预设名称', '请填写预设内容', '这个位置已有同名预设', null, null]);
  });

  it('takes the first dropped path with an image or video extension', () => {
    expect(pickDroppedPath(['/a/notes.txt', '/a/Clip.MOV', '/a/b.png'])).toEqual({ path: '/a/Clip.MOV', name: 'Clip.MOV', kind: 'video' });
    expect(pickDroppedPath(['/a/notes.txt', '/a/x.tiff'])).toBeNull();
  });
});
