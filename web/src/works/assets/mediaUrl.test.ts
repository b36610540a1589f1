// Media addresses and thumbnails: the version mark, the fallback to the full
// address when the page cannot make a thumbnail (happy-dom cannot decode; the
// real path runs in the window), shared requests and bumps.
import path from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { useConfigStore } from '@/shell/configStore';
import { blobSet } from '../media/mediaStorage';
import { useProjectsStore } from '../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { bumpMediaVersion, mediaUrlOf, resetMediaUrlsForTest, thumbUrlOf, withVersion } from './mediaUrl';

describe('media addresses', () => {
  const w = useWorksHost();
  // The configuration store resets the archive root when first used: pin it to the test's own.
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));

  it('marks a replaced medium with its version, never an object URL', () => {
    expect(withVersion('https://h/a.png', 0)).toBe('https://h/a.png');
    expect(withVersion('https://h/a.png', 2)).toBe('https://h/a.png?_v=2');
    expect(withVersion('https://h/a.png?x=1', 3)).toBe('https://h/a.png?x=1&_v=3');
    expect(withVersion('blob:abc', 3)).toBe('blob:abc');
  });

  it('falls back to the full address, shares requests, and forgets a bumped key', async () => {
    resetMediaUrlsForTest();
    const store = useProjectsStore();
    const id = await store.create('媒体作');
    await blobSet(id, 'a.png', new Uint8Array([1, 2, 3]));
    let makes = 0;
    const failing = async () => {
      makes++;
      throw new Error('cannot decode');
    };
    const full = await mediaUrlOf(id, 'a.png');
    expect(full).toMatch(/a\.png$/);
    const [one, two] = await Promise.all([thumbUrlOf(id, 'a.png', 128, failing), thumbUrlOf(id, 'a.png', 128, failing)]);
    expect([one, two]).toEqual([full, full]);
    expect(makes).toBe(1);
    expect(await thumbUrlOf(id, 'a.png', 128, failing)).toBe(full);
    expect(makes).toBe(1);

    bumpMediaVersion('a.png');
    expect(await thumbUrlOf(id, 'a.png', 128, failing)).toBe(`${full}?_v=1`);
    expect(makes).toBe(2);
    expect(await thumbUrlOf(id, 'missing.png', 128, failing)).toBe('');
  });

  it('does not keep a thumbnail that finished after its key was bumped', async () => {
    resetMediaUrlsForTest();
    const store = useProjectsStore();
    const id = await store.create('媒体作二');
    await blobSet(id, 'b.png', new Uint8Array([1]));
    let makes = 0;
    const slow = async () => {
      makes++;
      bumpMediaVersion('b.png');
      return new Blob(['x'], { type: 'image/webp' });
    };
    const first = await thumbUrlOf(id, 'b.png', 64, slow);
    expect(first.startsWith('blob:')).toBe(true);
    await thumbUrlOf(id, 'b.png', 64, slow);
    expect(makes).toBe(2);
  });
});
