// Software-decoding figures (asserts nothing; goals in brackets):
//   - reading the sample tables of a 300-frame 1080p HEVC clip [< 5 ms];
//   - converting one 1920×1080 YUV 4:2:0 frame to RGBA in script, the
//     painter's fallback where WebGL does not run [< 12 ms, so one paint fits
//     a frame]; the WebGL painter and both paths in the real window are
//     measured by e2e/bench/media_player_bench.js;
//   - a clock fed forward one frame at a time (the paint loop) against a
//     decoder that answers at once: the page's own share per frame [< 0.2 ms].
//   npx vitest bench --run src/media/hevc/hevc.bench.ts
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { bench, describe } from 'vitest';
import { type DecodedFrame, FrameFeeder, type HevcDecoder, readVideoTrack, yuvToRgba } from './index';

const dir = mkdtempSync(path.join(os.tmpdir(), 'hevc-bench-'));
const file = path.join(dir, 'clip.mp4');
execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=1920x1080:rate=30', '-t', '10',
  '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-y', file]);
const bytes = new Uint8Array(readFileSync(file));
rmSync(dir, { recursive: true, force: true });
const track = readVideoTrack(bytes)!;

const W = 1920;
const H = 1080;
const frame: DecodedFrame = {
  pts: 0, width: W, height: H, strideY: W, strideC: W / 2,
  y: new Uint8Array(W * H).fill(120), u: new Uint8Array((W / 2) * (H / 2)).fill(100), v: new Uint8Array((W / 2) * (H / 2)).fill(150),
};
const out = new Uint8ClampedArray(W * H * 4);
const instant: HevcDecoder = { reset: async () => {}, pushNal: async (_n, pts) => ({ ...frame, pts }) };

describe('HEVC fallback', () => {
  bench('read the sample tables of 300 frames', () => {
    readVideoTrack(bytes);
  });
  bench('BT.601 conversion of a 1080p frame in script', () => {
    yuvToRgba(frame, out);
  });
  bench('clock: 300 frames forward', async () => {
    const feeder = new FrameFeeder(track, bytes, instant);
    for (let i = 0; i < track.samples.length; i++) await feeder.frameAt(i / 30);
  });
});
