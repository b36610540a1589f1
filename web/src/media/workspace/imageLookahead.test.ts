// The look-ahead of neighbouring shots' pictures: which are made ready as
// the current shot moves, what is forgotten, and that a replaced medium or a
// failed decode is never answered.
import { describe, expect, it } from 'vitest';
import { effectScope, nextTick, ref } from 'vue';
import { emptyShot } from '@/records/projectRecord';
import { bumpMediaVersion, resetMediaUrlsForTest } from '@/works/assets/mediaUrl';
import { useImageLookahead } from './imageLookahead';

const settle = async (): Promise<void> => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

describe('the picture look-ahead', () => {
  it('readies the current, next, previous and second-next pictures and forgets those left behind', async () => {
    resetMediaUrlsForTest();
    const shots = [1, 2, 3, 4, 5, 6].map((n) => {
      const s = emptyShot(n, 'user');
      s.id = `s${n}`;
      s.gridKey = n === 5 ? '' : `img/${n}.png`;
      return s;
    });
    const current = ref('s2');
    const loaded: string[] = [];
    const scope = effectScope();
    const ahead = scope.run(() =>
      useImageLookahead(() => 'w', () => shots, () => current.value, {
        resolve: async (pid, key) => `asset://${pid}/${key}`,
        load: async (url) => {
          loaded.push(url);
          if (url.endsWith('6.png')) throw new Error('broken picture');
          return url;
        },
      }),
    )!;
    await settle();
    const readyKeys = () => shots.map((s) => s.gridKey).filter((k) => ahead.urlOf(k));
    expect(readyKeys()).toEqual(['img/1.png', 'img/2.png', 'img/3.png', 'img/4.png']);
    expect(ahead.urlOf('img/3.png')).toBe('asset://w/img/3.png');

    // Two steps on: 1 and 2 go; 5 has no picture and 6 fails to decode, so neither is answered.
    current.value = 's4';
    await nextTick();
    await settle();
    expect(readyKeys()).toEqual(['img/3.png', 'img/4.png']);
    expect(loaded.filter((u) => u.endsWith('3.png'))).toHaveLength(1);

    // A replaced picture is not answered from the look-ahead until looked up again.
    bumpMediaVersion('img/4.png');
    expect(ahead.urlOf('img/4.png')).toBe('');
    current.value = 's3';
    await nextTick();
    await settle();
    expect(ahead.urlOf('img/4.png')).toBe('asset://w/img/4.png');
    scope.stop();
  });
});
