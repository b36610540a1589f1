// @vitest-environment node
// Node's own fetch classes stand as the reference encoder and decoder here.
import { describe, expect, it } from 'vitest';
import { parseMultipart } from '../../../scripts/fakes/provider-site.mjs';
import { encodeFormData, encodeMultipart, newMultipartBoundary } from './multipart';

const allBytes = Uint8Array.from({ length: 256 }, (_, i) => i);

function form(fill: (f: FormData) => void): FormData {
  const f = new FormData();
  fill(f);
  return f;
}

describe('multipart encoding', () => {
  it.each<[string, FormData]>([
    ['text fields in order', form((f) => { f.append('model', 'gpt-image-1'); f.append('prompt', '一只猫 @林夏'); f.append('model', 'again'); })],
    ['a file with every byte value', form((f) => f.append('image[]', new File([allBytes], 'ref-1.png', { type: 'image/png' })))],
    ['a Blob without a name and without a type', form((f) => f.append('raw', new Blob([allBytes.subarray(0, 9)])))],
    ['quotes and line breaks in names, bare line breaks in values', form((f) => f.append('a"b\nc', 'one\ntwo\rthree\r\nfour'))],
    ['a Chinese file name with a quote', form((f) => f.append('file', new File(['x'], '参考"图.jpg', { type: 'image/jpeg' })))],
    ['an empty form', form(() => {})],
  ])('%s: the same bytes as the reference encoder', async (_name, f) => {
    const reference = new Response(f);
    const boundary = /boundary=(.+)$/.exec(reference.headers.get('content-type')!)![1]!;
    const expected = new Uint8Array(await reference.arrayBuffer());
    const ours = await encodeFormData(f, boundary);
    expect(ours.contentType).toBe(`multipart/form-data; boundary=${boundary}`);
    expect(Buffer.from(ours.body).toString('latin1')).toBe(Buffer.from(expected).toString('latin1'));
  });

  it('round-trips through a strict parser and the reference decoder, bytes intact', async () => {
    const encoded = encodeMultipart([
      { name: 'prompt', value: '林夏站在雨里' },
      { name: 'image[]', value: { bytes: allBytes, filename: 'ref-1.png', contentType: 'image/png' } },
      { name: 'image[]', value: { bytes: new Uint8Array(0), filename: 'empty.bin', contentType: '' } },
    ]);
    expect(parseMultipart(encoded.contentType, Buffer.from(encoded.body))).toEqual([
      { name: 'prompt', value: '林夏站在雨里' },
      { name: 'image[]', filename: 'ref-1.png', contentType: 'image/png', base64: Buffer.from(allBytes).toString('base64') },
      { name: 'image[]', filename: 'empty.bin', contentType: 'application/octet-stream', base64: '' },
    ]);
    const decoded = await new Response(encoded.body, { headers: { 'content-type': encoded.contentType } }).formData();
    const file = decoded.getAll('image[]')[0] as File;
    expect([decoded.get('prompt'), file.name, file.type]).toEqual(['林夏站在雨里', 'ref-1.png', 'image/png']);
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(allBytes);
  });

  it('makes a fresh boundary each time that only holds token characters', () => {
    const a = newMultipartBoundary();
    expect(a).toMatch(/^----OrvaFormBoundary[A-Za-z0-9]{24}$/);
    expect(newMultipartBoundary()).not.toBe(a);
  });
});

describe('the provider fake reads multipart strictly', () => {
  const type = 'multipart/form-data; boundary=XyZ';
  it.each([
    ['no boundary in the type', 'multipart/form-data', '--XyZ\r\n', /boundary/],
    ['a body that does not open with the boundary', type, 'junk\r\n--XyZ--\r\n', /open with the boundary/],
    ['a part without a name', type, '--XyZ\r\nContent-Disposition: form-data\r\n\r\nv\r\n--XyZ--\r\n', /disposition with a name/],
    ['a part never closed', type, '--XyZ\r\nContent-Disposition: form-data; name="a"\r\n\r\nv', /not closed/],
    ['LF line ends', type, '--XyZ\nContent-Disposition: form-data; name="a"\n\nv\n--XyZ--\n', /open with the boundary/],
    ['bytes after the close', type, '--XyZ\r\nContent-Disposition: form-data; name="a"\r\n\r\nv\r\n--XyZ--\r\nmore', /follow the closing/],
  ])('refuses %s', (_name, contentType, body, error) => {
    expect(() => parseMultipart(contentType, Buffer.from(body))).toThrow(error);
  });
});
