import { describe, expect, it } from 'vitest';
import { anySignal, isStopRequested, productionSignal, setStopFlag } from './runFlags';
import { assetTypeIcon, extFromMime, shortId } from './util';

describe('production stop flag', () => {
  it('aborts the production signal on stop and gives a fresh one when cleared', () => {
    const before = productionSignal();
    setStopFlag(true, 'chat');
    expect([isStopRequested('chat'), isStopRequested(), before.aborted]).toEqual([true, false, false]);
    setStopFlag(true);
    expect([isStopRequested(), before.aborted]).toEqual([true, true]);
    setStopFlag(false);
    expect(productionSignal()).not.toBe(before);
    expect(productionSignal().aborted).toBe(false);
    setStopFlag(false);
    expect(productionSignal().aborted).toBe(false);
    setStopFlag(false, 'chat');
  });
});

describe('anySignal', () => {
  it('ignores absent signals and passes a single one through', () => {
    const a = new AbortController();
    expect(anySignal()).toBeUndefined();
    expect(anySignal(null, undefined)).toBeUndefined();
    expect(anySignal(undefined, a.signal)).toBe(a.signal);
  });

  it('aborts when any of several aborts, at once when one already did', () => {
    const a = new AbortController();
    const b = new AbortController();
    const both = anySignal(a.signal, b.signal)!;
    expect(both.aborted).toBe(false);
    b.abort('stop');
    expect([both.aborted, both.reason]).toEqual([true, 'stop']);
    expect(anySignal(new AbortController().signal, b.signal)!.aborted).toBe(true);
  });
});

describe('small helpers', () => {
  it.each([
    ['image/png', 'png'],
    ['image/jpeg', 'jpg'],
    ['IMAGE/JPG', 'jpg'],
    ['image/webp', 'webp'],
    ['image/gif', 'gif'],
    ['video/mp4', 'mp4'],
    ['video/webm', 'webm'],
    ['audio/wav', 'wav'],
    ['audio/mpeg', 'mp3'],
    ['application/octet-stream', 'bin'],
  ])('extFromMime(%s) is %s', (mime, ext) => {
    expect(extFromMime(mime)).toBe(ext);
  });

  it('makes short base-36 ids and picks asset icons', () => {
    for (let i = 0; i < 50; i++) expect(shortId()).toMatch(/^[0-9a-z]{8}$/);
    expect(['character', 'scene', 'prop', 'voice', 'other'].map(assetTypeIcon)).toEqual(['🧑', '🏞', '📦', '🎙', '◆']);
  });
});
