// Media-type sniffing of downloaded bytes: the few image and video formats
// providers answer with.

const startsWith = (b: Uint8Array, sig: number[], at = 0): boolean => sig.every((v, i) => b[at + i] === v);
const ascii = (s: string): number[] => [...s].map((c) => c.charCodeAt(0));

/** The media type the bytes begin with, or "" when none is recognised. */
export function sniffMediaType(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n >= 8 && startsWith(bytes, [0x89, 0x50, 0x4e, 0x47])) return 'image/png';
  if (n >= 3 && startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (n >= 6 && startsWith(bytes, ascii('GIF8'))) return 'image/gif';
  if (n >= 12 && startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8)) return 'image/webp';
  if (n >= 12 && startsWith(bytes, ascii('ftyp'), 4)) return 'video/mp4';
  if (n >= 4 && startsWith(bytes, [0x1a, 0x45, 0xdf, 0xa3])) return 'video/webm';
  return '';
}
