// A quick length estimate of an audio clip from its bytes, so that a clip a
// model would refuse is stopped before a paid task is submitted. WAV is read
// from its chunks; MPEG audio from the first frame header's bit rate
// (constant bit rate assumed). Anything else is 0 (unknown).

/** Layer III bit rates (kbit/s) by index, MPEG-1 (ISO/IEC 11172-3). 0 and 15: none. */
const MPEG1_LAYER3_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0];
/** Layer III bit rates (kbit/s) by index, lower sampling frequencies (ISO/IEC 13818-3). */
const MPEG2_LAYER3_KBPS = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0];

const MAX_SCANNED_POSITIONS = 4096;

const ascii = (b: Uint8Array, at: number, text: string): boolean => {
  if (at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

const u32le = (b: Uint8Array, at: number): number => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;

function wavSeconds(b: Uint8Array): number {
  let byteRate = 0;
  let dataSize = 0;
  let at = 12;
  while (at + 8 <= b.length) {
    const size = u32le(b, at + 4);
    if (ascii(b, at, 'fmt ') && at + 8 + 12 <= b.length) byteRate = u32le(b, at + 8 + 8);
    if (ascii(b, at, 'data')) {
      dataSize = size;
      break;
    }
    at += 8 + size + (size % 2);
  }
  return dataSize > 0 && byteRate > 0 ? dataSize / byteRate : 0;
}

function mpegSeconds(b: Uint8Array): number {
  let tag = 0;
  if (ascii(b, 0, 'ID3') && b.length >= 10) {
    tag = 10 + (((b[6]! & 0x7f) << 21) | ((b[7]! & 0x7f) << 14) | ((b[8]! & 0x7f) << 7) | (b[9]! & 0x7f));
  }
  const end = Math.min(b.length - 4, tag + MAX_SCANNED_POSITIONS);
  for (let at = tag; at < end; at++) {
    if (b[at] !== 0xff || (b[at + 1]! & 0xe0) !== 0xe0) continue;
    const version = (b[at + 1]! >> 3) & 0x03;
    const index = b[at + 2]! >> 4;
    const kbps = (version === 3 ? MPEG1_LAYER3_KBPS : MPEG2_LAYER3_KBPS)[index]!;
    if (kbps > 0) return ((b.length - tag) * 8) / (kbps * 1000);
  }
  return 0;
}

/** Seconds of a WAV or MPEG audio clip; 0 when it cannot be told. */
export function estimateAudioSeconds(bytes: Uint8Array | null | undefined): number {
  if (!bytes || bytes.length < 44) return 0;
  if (ascii(bytes, 0, 'RIFF') && ascii(bytes, 8, 'WAVE')) return wavSeconds(bytes);
  return mpegSeconds(bytes);
}
