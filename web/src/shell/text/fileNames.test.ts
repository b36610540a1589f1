import { describe, expect, it } from 'vitest';
import { fileBaseName, fileExtension } from './fileNames';

describe('file names', () => {
  it.each<[string, string, string, string]>([
    // path, base name, extension, alphanumeric extension
    ['clip.MP4', 'clip.MP4', 'mp4', 'mp4'],
    ['/home/u/作品/第1集/镜001.png', '镜001.png', 'png', 'png'],
    ['C:\\Users\\u\\voice.Wav', 'voice.Wav', 'wav', 'wav'],
    ['mixed/dir\\name.v2.md', 'name.v2.md', 'md', 'md'],
    ['archive.tar-gz', 'archive.tar-gz', 'tar-gz', ''],
    ['notes.文本', 'notes.文本', '文本', ''],
    ['folder.d/README', 'README', '', ''],
    ['ends with dot.', 'ends with dot.', '', ''],
    ['.png', '.png', 'png', 'png'],
    ['folder/', '', '', ''],
    ['', '', '', ''],
  ])('%j', (path, base, ext, alnum) => {
    expect(fileBaseName(path)).toBe(base);
    expect(fileExtension(path)).toBe(ext);
    expect(fileExtension(path, { alphanumeric: true })).toBe(alnum);
  });
});
