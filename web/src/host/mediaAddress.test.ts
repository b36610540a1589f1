import { describe, expect, it } from 'vitest';
import { convertFileSrc } from './asset';
import { localPathOfAssetUrl } from './mediaAddress';

describe('the local path behind a media address', () => {
  it.each([
    ['/home/u/作品/a.mp4', '/home/u/作品/a.mp4'],
    ['C:\\w\\a.mp4', 'C:/w/a.mp4'],
    [convertFileSrc('/home/u/作品 1/a#b.mp4'), '/home/u/作品 1/a#b.mp4'],
    ['https://127.0.0.1:40123/tok/' + encodeURIComponent('/home/u/v 1.mp4'), '/home/u/v 1.mp4'],
    ['//server/share/a.mp4', null],
    ['blob:app://localhost/1234', null],
    ['https://cdn.example.com/v.mp4', null],
  ])('%s → %s', (url, local) => {
    expect(localPathOfAssetUrl(url)).toBe(local);
  });
});
