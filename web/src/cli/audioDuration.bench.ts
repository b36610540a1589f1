// Audio length estimate figures (asserts nothing; goals in brackets):
//   - a 50 MB MP3 behind an ID3 tag, first frame after 3 KB of padding [< 5 ms];
//   - a 50 MB WAV [< 5 ms].
//   npx vitest bench --run src/cli/audioDuration.bench.ts
import { bench, describe } from 'vitest';
import { estimateAudioSeconds } from './audioDuration';

const SIZE = 50 * 1024 * 1024;

const mp3 = new Uint8Array(SIZE);
mp3.set([0x49, 0x44, 0x33, 4, 0, 0, 0, 0, 0x18, 0], 0); // ID3 tag of 10 + 3,072 bytes
mp3.set([0xff, 0xfb, 0x90, 0x00], 10 + 3072);

const wav = new Uint8Array(SIZE);
const view = new DataView(wav.buffer);
wav.set([82, 73, 70, 70], 0);
wav.set([87, 65, 86, 69, 102, 109, 116, 32], 8);
view.setUint32(16, 16, true);
view.setUint32(28, 176_400, true);
wav.set([76, 73, 83, 84], 36); // a LIST chunk before the data
view.setUint32(40, 26, true);
wav.set([100, 97, 116, 97], 74);
view.setUint32(78, SIZE - 82, true);

describe('estimateAudioSeconds', () => {
  bench('50 MB MP3', () => {
    estimateAudioSeconds(mp3);
  });
  bench('50 MB WAV', () => {
    estimateAudioSeconds(wav);
  });
});
