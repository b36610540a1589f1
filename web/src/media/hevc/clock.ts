// The decoding clock: which decoded frame belongs to a playback time. It
// feeds the track's samples to the decoder in decode order and restarts
// from a keyframe only when the time goes backwards or jumps past one.
import { type Sample, type Track, isHevcCodec, nalUnits, readVideoTrack } from './mp4';

export interface DecodedFrame {
  pts: number;
  width: number;
  height: number;
  y: Uint8Array;
  u: Uint8Array;
  v: Uint8Array;
  strideY: number;
  strideC: number;
}

export interface HevcDecoder {
  reset(): Promise<void>;
  pushNal(nal: Uint8Array, pts: number): Promise<DecodedFrame | null>;
}

export type ClockAnswer = 'native' | 'fallback' | 'abort' | 'wait';

export interface VideoState {
  src: string;
  readyState: number;
  videoWidth: number;
  videoHeight: number;
  /**
   * The element refused the source as unsupported (MediaError code 4). Our
   * web view reports an HEVC file it has no decoder for that way, before any
   * metadata, so this too means the platform shows no picture.
   */
  unsupported?: boolean;
}

export interface ClockOptions {
  fetchBytes: (src: string) => Promise<Uint8Array>;
  createDecoder: () => Promise<HevcDecoder>;
}

const TOLERANCE = 0.0001;

/** Decodes frames of one track with one decoder. */
export class FrameFeeder {
  private started = false;
  private next = 0;
  private last: DecodedFrame | null = null;

  constructor(
    readonly track: Track,
    private readonly bytes: Uint8Array,
    private readonly decoder: HevcDecoder,
  ) {}

  /** The index of the keyframe from which time `t` is decoded. */
  keyframeFor(t: number): number {
    const samples = this.track.samples;
    let at = -1;
    for (let i = 0; i < samples.length; i++) if (samples[i]!.pts <= t) at = i;
    for (let i = at; i >= 0; i--) if (samples[i]!.keyframe) return i;
    return 0;
  }

  async frameAt(time: number): Promise<DecodedFrame | null> {
    const t = Math.max(0, time);
    const samples = this.track.samples;
    const key = this.keyframeFor(t);
    // Continuous play keeps feeding; a backward seek or a jump past a keyframe restarts.
    const backwards = this.last !== null && t < this.last.pts - TOLERANCE;
    if (!this.started || backwards || key > this.next) await this.restart(key, samples[key]);
    for (let i = this.next; i < samples.length; i++) {
      const s = samples[i]!;
      if (this.last && s.pts > t + TOLERANCE) break;
      for (const nal of nalUnits(this.bytes.subarray(s.offset, s.offset + s.size), this.track.nalLengthSize)) {
        const frame = await this.decoder.pushNal(nal, s.pts);
        if (frame) this.last = frame;
      }
      this.next = i + 1;
      if (this.last && s.pts >= t - TOLERANCE) break;
    }
    return this.last;
  }

  private async restart(key: number, sample: Sample | undefined): Promise<void> {
    await this.decoder.reset();
    const pts = sample?.pts ?? 0;
    for (const set of this.track.parameterSets) await this.decoder.pushNal(set, pts);
    this.started = true;
    this.next = key;
    this.last = null;
  }
}

/**
 * One clock per video source: answers whether the platform shows the
 * picture ("native"), whether this page must decode it ("fallback"), cannot
 * ("abort"), or cannot tell yet ("wait"). Calls run one after another.
 */
export class DecodingClock {
  private src = '';
  private feeder: FrameFeeder | null = null;
  private decided: ClockAnswer | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private disposed = false;

  constructor(private readonly o: ClockOptions) {}

  get track(): Track | null {
    return this.feeder?.track ?? null;
  }

  check(state: VideoState): Promise<ClockAnswer> {
    return this.serial(() => this.decide(state));
  }

  frameAt(t: number): Promise<DecodedFrame | null> {
    return this.serial(async () => (this.feeder ? this.feeder.frameAt(t) : null));
  }

  dispose(): void {
    this.disposed = true;
    this.feeder = null;
    this.src = '';
  }

  private serial<T>(fn: () => Promise<T>): Promise<T> {
    const run = this.chain.then(fn, fn);
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async decide(state: VideoState): Promise<ClockAnswer> {
    if (this.disposed) return 'abort';
    if (state.src !== this.src) {
      this.src = state.src;
      this.feeder = null;
      this.decided = null;
    }
    if (state.videoWidth > 0 && state.videoHeight > 0) return 'native';
    if (this.decided) return this.decided;
    if ((state.readyState < 1 && !state.unsupported) || !state.src) return 'wait';
    const src = state.src;
    const bytes = await this.o.fetchBytes(src);
    if (this.src !== src || this.disposed) return 'wait';
    const track = readVideoTrack(bytes);
    if (!track || !isHevcCodec(track.codec)) {
      this.decided = 'abort';
      return 'abort';
    }
    const decoder = await this.o.createDecoder();
    if (this.src !== src || this.disposed) return 'wait';
    this.feeder = new FrameFeeder(track, bytes, decoder);
    this.decided = 'fallback';
    return 'fallback';
  }
}
