// The HEVC fallback against ffmpeg-made clips and hand-built boxes: the MP4
// reader, the decoding clock with a recording decoder, the painter's colour
// conversion, the worker protocol on both sides and the attachment stack.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { testClip } from '../../../../scripts/fakes/provider-site.mjs';
import {
  DECODE_FAILED_TEXT,
  type DecodedFrame,
  DecodingClock,
  FrameFeeder,
  type HevcDecoder,
  type Track,
  type WorkerAnswer,
  type WorkerLike,
  type WorkerRequest,
  attachHevcFallback,
  createLibde265Decoder,
  hevcAttachmentCount,
  nalUnits,
  paintFrame,
  readVideoTrack,
  workerDecoder,
  yuvToRgba,
} from './index';
import { type De265Module, de265Api } from './libde265Api';
import { type De265Api, handleRequest } from './workerLoop';

const bytesOf = (b: Buffer): Uint8Array => new Uint8Array(b.buffer, b.byteOffset, b.byteLength);

// ---- hand-built boxes ----
const u32 = (n: number): number[] => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n: number): number[] => [...u32(Math.floor(n / 2 ** 32)), ...u32(n >>> 0)];
const box = (type: string, ...parts: number[][]): number[] => {
  const body = parts.flat();
  return [...u32(8 + body.length), ...[...type].map((c) => c.charCodeAt(0)), ...body];
};
const fullBox = (type: string, ...parts: number[][]): number[] => box(type, [0, 0, 0, 0], ...parts);

describe('the MP4 reader', () => {
  it('reads an hvc1 clip: size, parameter sets, samples in order with one sync sample', () => {
    const track = readVideoTrack(bytesOf(testClip('hevc')))!;
    expect(track).toMatchObject({ codec: 'hvc1', width: 160, height: 90, nalLengthSize: 4 });
    // VPS, SPS and PPS (NAL types 32, 33, 34), then the encoder's SEI.
    expect(track.parameterSets.map((n) => (n[0]! >> 1) & 63).slice(0, 3)).toEqual([32, 33, 34]);
    expect(track.samples).toHaveLength(10);
    expect(track.samples.filter((s) => s.keyframe).map((s) => track.samples.indexOf(s))).toEqual([0]);
    // Composition offsets put presentation times in order 0, 0.1, … 0.9.
    expect([...track.samples.map((s) => s.pts)].sort((a, b) => a - b).map((t) => Math.round((t - track.samples[0]!.pts) * 10))).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const data = bytesOf(testClip('hevc'));
    for (const s of track.samples) expect(nalUnits(data.subarray(s.offset, s.offset + s.size), 4).length).toBeGreaterThan(0);
  });

  it('treats every sample of an hev1 file without a sync table as a keyframe; an H.264 file is no HEVC track', () => {
    const track = readVideoTrack(bytesOf(testClip('hevc-hev1-intra')))!;
    expect(track.codec).toBe('hev1');
    expect(track.samples).toHaveLength(10);
    expect(track.samples.every((s) => s.keyframe)).toBe(true);
    expect(readVideoTrack(bytesOf(testClip('h264')))?.codec).toBe('avc1');
    expect(readVideoTrack(new Uint8Array(12))).toBeNull();
  });

  it('lays out samples from 64-bit chunk offsets beyond 4 GiB', () => {
    const entry = box('hvc1', new Array(24).fill(0), [0, 64, 0, 36], new Array(50).fill(0), box('hvcC', new Array(21).fill(0), [3, 0]));
    const stbl = box(
      'stbl',
      fullBox('stsd', u32(1), entry),
      fullBox('stts', u32(1), u32(3), u32(512)),
      fullBox('stsc', u32(2), u32(1), u32(2), u32(1), u32(2), u32(1), u32(1)),
      fullBox('stsz', u32(0), u32(3), u32(100), u32(200), u32(300)),
      fullBox('co64', u32(2), u64(5 * 2 ** 32), u64(6 * 2 ** 32 + 7)),
      fullBox('stss', u32(1), u32(1)),
    );
    const mdia = box(
      'mdia',
      fullBox('mdhd', u32(0), u32(0), u32(12800), u32(0), [0, 0, 0, 0]),
      fullBox('hdlr', u32(0), [...'vide'].map((c) => c.charCodeAt(0)), new Array(12).fill(0), [0]),
      box('minf', stbl),
    );
    const file = new Uint8Array([...box('ftyp', [...'isom'].map((c) => c.charCodeAt(0)), u32(0)), ...box('moov', box('trak', mdia))]);
    const track = readVideoTrack(file)!;
    expect(track).toMatchObject({ codec: 'hvc1', width: 64, height: 36, timescale: 12800, nalLengthSize: 4, parameterSets: [] });
    expect(track.samples.map((s) => [s.offset, s.size, s.pts, s.keyframe])).toEqual([
      [5 * 2 ** 32, 100, 0, true],
      [5 * 2 ** 32 + 100, 200, 0.04, false],
      [6 * 2 ** 32 + 7, 300, 0.08, false],
    ]);
  });
});

// ---- the decoding clock ----

/** 20 samples of 0.1 s, keyframes at 0 and 10, one 4-byte NAL each. */
function syntheticTrack(): { track: Track; bytes: Uint8Array } {
  const bytes = new Uint8Array(20 * 8);
  const track: Track = { codec: 'hvc1', width: 4, height: 2, timescale: 10, nalLengthSize: 4, parameterSets: [new Uint8Array([0x40, 1])], samples: [] };
  for (let i = 0; i < 20; i++) {
    bytes.set([0, 0, 0, 4, 0x26, 1, i, 0], i * 8);
    track.samples.push({ dts: i / 10, pts: i / 10, offset: i * 8, size: 8, keyframe: i % 10 === 0 });
  }
  return { track, bytes };
}

function recordingDecoder() {
  const log: string[] = [];
  const decoder: HevcDecoder = {
    reset: async () => void log.push('reset'),
    pushNal: async (nal, pts) => {
      if (nal[0] === 0x40) {
        log.push(`params@${pts.toFixed(1)}`);
        return null;
      }
      log.push(`nal${nal[2]}`);
      return { pts, width: 4, height: 2, y: new Uint8Array(8), u: new Uint8Array(2), v: new Uint8Array(2), strideY: 4, strideC: 2 };
    },
  };
  return { log, decoder };
}

describe('the decoding clock', () => {
  it('plays forward without a reset, even across a keyframe', async () => {
    const { track, bytes } = syntheticTrack();
    const { log, decoder } = recordingDecoder();
    const feeder = new FrameFeeder(track, bytes, decoder);
    for (let k = 0; k <= 38; k++) {
      const t = k * 0.04;
      const f = await feeder.frameAt(t);
      expect(f!.pts).toBeLessThanOrEqual(t + 0.0001);
    }
    expect(log.filter((l) => l === 'reset')).toHaveLength(1);
    expect(log.slice(0, 3)).toEqual(['reset', 'params@0.0', 'nal0']);
    expect(log.filter((l) => l.startsWith('nal'))).toEqual(Array.from({ length: 16 }, (_, i) => `nal${i}`));
  });

  it('seeking back restarts at the keyframe before the new time; a jump past a keyframe restarts there', async () => {
    const { track, bytes } = syntheticTrack();
    const { log, decoder } = recordingDecoder();
    const feeder = new FrameFeeder(track, bytes, decoder);
    expect((await feeder.frameAt(1.6))!.pts).toBeCloseTo(1.6);
    expect(log.slice(0, 3)).toEqual(['reset', 'params@1.0', 'nal10']);
    log.length = 0;
    expect((await feeder.frameAt(0.6))!.pts).toBeCloseTo(0.6);
    expect(log).toEqual(['reset', 'params@0.0', 'nal0', 'nal1', 'nal2', 'nal3', 'nal4', 'nal5', 'nal6']);
    log.length = 0;
    await feeder.frameAt(0.7);
    expect(log).toEqual(['nal7']);
  });

  it('answers native for a shown picture without reading, abort for H.264 without one, fallback for HEVC, wait before metadata', async () => {
    const fetchBytes = vi.fn(async (src: string) => bytesOf(testClip(src.includes('hevc') ? 'hevc' : 'h264')));
    const createDecoder = vi.fn(async () => recordingDecoder().decoder);
    const clock = new DecodingClock({ fetchBytes, createDecoder });
    expect(await clock.check({ src: 'a-h264.mp4', readyState: 4, videoWidth: 160, videoHeight: 90 })).toBe('native');
    expect(fetchBytes).not.toHaveBeenCalled();
    expect(await clock.check({ src: 'a-h264.mp4', readyState: 0, videoWidth: 0, videoHeight: 0 })).toBe('wait');
    expect(await clock.check({ src: 'a-h264.mp4', readyState: 1, videoWidth: 0, videoHeight: 0 })).toBe('abort');
    expect(createDecoder).not.toHaveBeenCalled();
    expect(await clock.check({ src: 'b-hevc.mp4', readyState: 1, videoWidth: 0, videoHeight: 0 })).toBe('fallback');
    expect(clock.track).toMatchObject({ width: 160, height: 90 });
    expect((await clock.frameAt(0))?.width).toBe(4);
    expect(await clock.check({ src: 'b-hevc.mp4', readyState: 4, videoWidth: 0, videoHeight: 0 })).toBe('fallback');
    expect(fetchBytes).toHaveBeenCalledTimes(2);
  });
});

describe('painting and the worker', () => {
  it('converts limited-range BT.601: black, white and red', () => {
    const frame: DecodedFrame = {
      pts: 0, width: 6, height: 2, strideY: 6, strideC: 3,
      y: new Uint8Array([16, 16, 235, 235, 81, 81, 16, 16, 235, 235, 81, 81]),
      u: new Uint8Array([128, 128, 90]),
      v: new Uint8Array([128, 128, 240]),
    };
    const rgba = yuvToRgba(frame);
    expect([...rgba.slice(0, 4)]).toEqual([0, 0, 0, 255]);
    expect([...rgba.slice(8, 12)]).toEqual([255, 255, 255, 255]);
    expect([...rgba.slice(16, 20)]).toEqual([254, 0, 0, 255]);
  });

  it('without WebGL, frames are converted in script and put on the 2D canvas at their size', () => {
    const put: Array<{ data: number[]; w: number; h: number }> = [];
    const asked: string[] = [];
    const ctx2d = {
      createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
      putImageData: (img: { width: number; height: number; data: Uint8ClampedArray }) => void put.push({ data: [...img.data.slice(0, 8)], w: img.width, h: img.height }),
    };
    const spy = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement, kind: string) {
      asked.push(kind);
      return (kind === '2d' ? ctx2d : null) as never;
    } as never);
    try {
      const canvas = document.createElement('canvas');
      const frame = (y: number): DecodedFrame => ({ pts: 0, width: 2, height: 2, strideY: 4, strideC: 2, y: new Uint8Array(8).fill(y), u: new Uint8Array(2).fill(128), v: new Uint8Array(2).fill(128) });
      paintFrame(canvas, frame(16));
      paintFrame(canvas, frame(235));
      expect([canvas.width, canvas.height]).toEqual([2, 2]);
      expect(put.map((p) => [p.w, p.h, ...p.data])).toEqual([
        [2, 2, 0, 0, 0, 255, 0, 0, 0, 255],
        [2, 2, 255, 255, 255, 255, 255, 255, 255, 255],
      ]);
      // WebGL was tried (on a spare canvas), then the 2D path kept for this canvas.
      expect(asked[0]).toBe('webgl');
      expect(asked.filter((k) => k === 'webgl')).toHaveLength(1);
    } finally {
      spy.mockRestore();
    }
  });

  it('the proxy pairs answers with requests and fails every pending one when the worker fails', async () => {
    const listeners: Record<string, Array<(e: unknown) => void>> = { message: [], error: [] };
    const sent: WorkerRequest[] = [];
    const worker: WorkerLike = {
      postMessage: (m) => void sent.push(m),
      addEventListener: (type: string, fn: (e: never) => void) => void listeners[type]!.push(fn as (e: unknown) => void),
    };
    const answer = (a: WorkerAnswer) => listeners.message!.forEach((fn) => fn({ data: a }));
    const dec = workerDecoder(worker);
    const first = dec.pushNal(new Uint8Array([1]), 0.5);
    const second = dec.pushNal(new Uint8Array([2]), 0.6);
    answer({ id: sent[1]!.id, type: 'error' });
    answer({ id: sent[0]!.id, type: 'frame', frame: { pts: 0.5 } as DecodedFrame });
    await expect(second).rejects.toThrow(DECODE_FAILED_TEXT);
    expect((await first)?.pts).toBe(0.5);
    const third = dec.reset();
    listeners.error!.forEach((fn) => fn({ message: '' }));
    await expect(third).rejects.toThrow('HEVC worker 异常');
  });

  it('the worker loop decodes until the library waits, keeps the last picture and answers with the request pts', () => {
    const picture = (n: number): DecodedFrame => ({ pts: n, width: 2, height: 2, y: new Uint8Array([n]), u: new Uint8Array([n]), v: new Uint8Array([n]), strideY: 2, strideC: 1 });
    const steps: Array<ReturnType<De265Api['decode']>> = [
      { status: 'image-buffer-full', more: true },
      { status: 'ok', more: true },
      { status: 'waiting-for-input', more: true },
    ];
    const pictures = [picture(1), picture(2)];
    const pushed: number[] = [];
    const api: De265Api = {
      reset: () => undefined,
      pushNal: (_nal, micros) => void pushed.push(micros),
      endOfNal: () => undefined,
      decode: () => steps.shift() ?? { status: 'ok', more: false },
      nextPicture: () => pictures.shift() ?? null,
    };
    const { answer, transfer } = handleRequest(api, { id: 7, type: 'nal', nal: new Uint8Array([1]), pts: -0.2 });
    expect(pushed).toEqual([0]);
    expect(answer).toMatchObject({ id: 7, type: 'frame', frame: { pts: -0.2, width: 2 } });
    expect([...answer.frame!.y]).toEqual([2]);
    expect(transfer).toHaveLength(3);
    expect(handleRequest(api, { id: 8, type: 'nal', nal: new Uint8Array([1]), pts: 0.3 }).answer).toEqual({ id: 8, type: 'ok' });
    api.reset = () => {
      throw new Error('boom');
    };
    expect(handleRequest(api, { id: 9, type: 'reset' }).answer).toEqual({ id: 9, type: 'error', message: 'boom' });
  });

  it('where no decoder worker can start, creating the decoder fails in words', async () => {
    await expect(createLibde265Decoder()).rejects.toThrow(DECODE_FAILED_TEXT);
  });
});

describe('attachments', () => {
  const detaches: Array<() => void> = [];
  afterEach(() => detaches.splice(0).forEach((d) => d()));

  /** A video element that has metadata but shows no picture. */
  const hevcVideo = (src: string): HTMLVideoElement => {
    const v = document.createElement('video');
    Object.defineProperties(v, {
      readyState: { value: 1 },
      videoWidth: { value: 0 },
      videoHeight: { value: 0 },
      currentSrc: { value: src },
      paused: { value: true },
    });
    return v;
  };

  it('decodes an HEVC file the element refused as unsupported before any metadata; leaves H.264 and network failures alone', async () => {
    // How our web view reports an HEVC file without a platform decoder: MediaError 4, nothing loaded.
    const refusedVideo = (src: string, code: number): HTMLVideoElement => {
      const v = document.createElement('video');
      Object.defineProperties(v, {
        readyState: { value: 0 },
        videoWidth: { value: 0 },
        videoHeight: { value: 0 },
        currentSrc: { value: src },
        paused: { value: true },
        error: { value: null, writable: true },
      });
      return v;
    };
    const run = async (src: string, code: number) => {
      const painted: number[] = [];
      const fetchBytes = vi.fn(async (s: string) => bytesOf(testClip(s.includes('hevc') ? 'hevc' : 'h264')));
      const video = refusedVideo(src, code);
      const canvas = document.createElement('canvas');
      detaches.push(attachHevcFallback(video, canvas, { fetchBytes, createDecoder: async () => recordingDecoder().decoder, paint: (_c, f) => void painted.push(f.pts) }));
      Object.assign(video, { error: { code } });
      video.dispatchEvent(new Event('error'));
      await new Promise((r) => setTimeout(r, 50));
      return { painted, fetched: fetchBytes.mock.calls.length, shown: canvas.style.display !== 'none' };
    };
    await expect(run('a-hevc.mp4', 4)).resolves.toEqual({ painted: [expect.any(Number)], fetched: 1, shown: true });
    await expect(run('b-h264.mp4', 4)).resolves.toEqual({ painted: [], fetched: 1, shown: false });
    await expect(run('c-hevc.mp4', 2)).resolves.toEqual({ painted: [], fetched: 0, shown: false });
  });

  it('only the latest attachment is active; detaching it re-activates the one below', async () => {
    const fetched: string[] = [];
    const painted: string[] = [];
    const o = (name: string) => ({
      fetchBytes: async (src: string) => {
        fetched.push(src);
        return bytesOf(testClip('hevc'));
      },
      createDecoder: async () => recordingDecoder().decoder,
      paint: () => void painted.push(name),
      onTrackSize: vi.fn(),
    });
    const workspace = { video: hevcVideo('ws.mp4'), canvas: document.createElement('canvas'), o: o('ws') };
    detaches.push(attachHevcFallback(workspace.video, workspace.canvas, workspace.o));
    await vi.waitFor(() => expect(painted).toContain('ws'));
    expect(workspace.o.onTrackSize).toHaveBeenCalledWith(160, 90);
    expect(workspace.canvas.style.display).toBe('');

    const player = { video: hevcVideo('player.mp4'), canvas: document.createElement('canvas'), o: o('player') };
    const detachPlayer = attachHevcFallback(player.video, player.canvas, player.o);
    expect(hevcAttachmentCount()).toBe(2);
    expect(workspace.canvas.style.display).toBe('none');
    await vi.waitFor(() => expect(painted).toContain('player'));
    painted.length = 0;
    workspace.video.dispatchEvent(new Event('seeked'));
    await new Promise((r) => setTimeout(r, 20));
    expect(painted).toEqual([]);

    detachPlayer();
    expect(player.canvas.style.display).toBe('none');
    expect(hevcAttachmentCount()).toBe(1);
    await vi.waitFor(() => expect(painted).toContain('ws'));
    expect(fetched).toEqual(['ws.mp4', 'player.mp4', 'ws.mp4']);
  });
});

// The optional decoder build (scripts/build-hevc-worker); without it there is nothing to run.
const wasm = path.join(__dirname, 'wasm', 'libde265.mjs');
describe.skipIf(!existsSync(wasm))('the decoder library build', () => {
  it('decodes the hvc1 clip through the worker protocol to the same first picture as ffmpeg', async () => {
    const createModule = (await import(/* @vite-ignore */ wasm)).default as () => Promise<De265Module>;
    const api = de265Api(await createModule());
    let id = 0;
    const decoder: HevcDecoder = {
      reset: async () => void handleRequest(api, { id: ++id, type: 'reset' }),
      pushNal: async (nal, pts) => handleRequest(api, { id: ++id, type: 'nal', nal, pts }).answer.frame ?? null,
    };
    const clip = testClip('hevc');
    const feeder = new FrameFeeder(readVideoTrack(bytesOf(clip))!, bytesOf(clip), decoder);
    const frame = (await feeder.frameAt(0))!;
    expect(frame).toMatchObject({ width: 160, height: 90 });
    // ffmpeg's own decoding of the first picture: its Y plane leads the raw 4:2:0 frame.
    const raw = execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', 'pipe:0', '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'yuv420p', 'pipe:1'], { input: clip });
    const luma = raw.subarray(0, 160 * 90);
    const ours = new Uint8Array(160 * 90);
    for (let row = 0; row < 90; row++) ours.set(frame.y.subarray(row * frame.strideY, row * frame.strideY + 160), row * 160);
    expect(Buffer.from(ours).equals(luma)).toBe(true);
  });
});
