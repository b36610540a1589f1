// Data URIs and the media inputs handed to API sites.
import { describe, expect, it } from 'vitest';
import { blobToDataUri, dataUriToBlob, toMediaInput } from './mediaData';

describe('media values', () => {
  it('decodes a data URI into a Blob of its type', async () => {
    const blob = dataUriToBlob('DATA:image/webp;BASE64,aGk=');
    expect(blob.type).toBe('image/webp');
    expect(new TextDecoder().decode(await blob.arrayBuffer())).toBe('hi');
  });

  it.each(['aGk=', 'data:image/png,aGk=', 'data:;base64,aGk=', 'data:image/png;base64,!!!'])('refuses %s', (uri) => {
    expect(() => dataUriToBlob(uri)).toThrow('不是合法的带头 base64 Data URI');
  });

  it('refuses payloads over the 200 MB limit before decoding them', () => {
    const payload = 'A'.repeat(200 * 1024 * 1024 * 1.34 + 1);
    expect(() => dataUriToBlob(`data:video/mp4;base64,${payload}`)).toThrow('媒体数据过大（约 268MB），超过 200MB 限制');
  });

  it('turns blobs, data URIs and bare base64 into media inputs of the expected kind', async () => {
    expect(await toMediaInput('aGk=', 'audio')).toEqual({ type: 'audio', sourceType: 'base64', base64: 'data:audio/mpeg;base64,aGk=' });
    expect((await toMediaInput(new Blob(['hi'], { type: 'image/jpeg' }), 'image')).base64).toBe('data:image/jpeg;base64,aGk=');
    await expect(toMediaInput('data:image/png;base64,aGk=', 'video')).rejects.toThrow('媒体类型不符：期望 video，实际 image（image/png）。');
  });

  it('stops reading when aborted', async () => {
    const abort = new AbortController();
    abort.abort();
    await expect(blobToDataUri(new Blob(['x']), abort.signal)).rejects.toMatchObject({
      name: 'AbortError',
      message: 'The operation was aborted.',
    });
  });
});
