import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { convertFileSrc } from '@/host/asset';
import {
  audioExtension,
  audioMismatchWarning,
  audioStorageName,
  decodeDataUri,
  isAudioFileName,
  localPathOfAssetUrl,
  readAbsoluteFileBytes,
} from './mediaHelpers';

const fixture = useTestHost({ scope: 'file' });

describe('media helpers', () => {
  it.each([
    [convertFileSrc('/home/u/作品 1/a#b.mp4'), '/home/u/作品 1/a#b.mp4'],
    [convertFileSrc('C:\\Users\\u\\a.mp4'), 'C:/Users/u/a.mp4'],
    ['http://asset.localhost/C:/w/a.mp4', 'C:/w/a.mp4'],
    ['asset://localhost/%5C%5Cserver%5Cshare%5Ca.mp4', '//server/share/a.mp4'],
    ['https://127.0.0.1:40123/tok3n/' + encodeURIComponent('/home/u/v 1.mp4'), '/home/u/v 1.mp4'],
    ['https://127.0.0.1:40123/' + encodeURIComponent('/home/u/v.mp4'), null],
    ['https://example.com/tok/%2Fetc%2Fpasswd', null],
    ['asset://localhost/relative%2Fa.mp4', null],
    ['asset://localhost/%E0%A4%A', null],
    ['not a url', null],
  ])('finds the local path of %s', (url, local) => {
    expect(localPathOfAssetUrl(url)).toBe(local);
  });

  it('decodes data URIs and reads absolute files through the host', async () => {
    expect(decodeDataUri('DATA:text/plain;BASE64,aGk=')).toEqual(new Uint8Array([104, 105]));
    expect(decodeDataUri('data:,%E4%BD%A0')).toEqual(new TextEncoder().encode('你'));
    expect(decodeDataUri('hello')).toBeNull();
    const file = path.join(fixture.dir, 'a.mp4');
    writeFileSync(file, Buffer.from([1, 2, 3]));
    expect(await readAbsoluteFileBytes(file)).toEqual(new Uint8Array([1, 2, 3]));
    expect(await readAbsoluteFileBytes(path.join(fixture.dir, 'missing.mp4'))).toBeNull();
  });

  it('names audio files', () => {
    expect(isAudioFileName(' voice.OPUS ')).toBe(true);
    expect(isAudioFileName('voice.wma')).toBe(false);
    expect(audioExtension('a.FLAC')).toBe('flac');
    expect(audioExtension('noext')).toBe('mp3');
    expect(audioStorageName('C:\\x\\我的:配音?  稿.WAV')).toBe('我的配音 稿.wav');
    expect(audioStorageName('<>.mp3')).toBe('配音音频.mp3');
    expect(audioStorageName('x'.repeat(90) + '.m4a')).toBe('x'.repeat(70) + '.m4a');
  });

  it('warns on a voice-over that differs from the timeline', () => {
    expect(audioMismatchWarning(61_000, 60_000)).toBeUndefined();
    expect(audioMismatchWarning(61_001, 60_000)).toContain('（音频更长）');
  });
});
