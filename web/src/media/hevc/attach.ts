// Laying the software-decoded picture over a <video> element whose HEVC
// picture the platform cannot show. Several elements may be attached (the
// workspace preview, the player); only the most recent attachment is
// active and owns the page's one decoding clock.
import { readVideoBytes } from '@/media/jianying/mediaHelpers';
import { type ClockAnswer, type DecodedFrame, DecodingClock, type HevcDecoder } from './clock';
import { createLibde265Decoder } from './decoder';
import { paintFrame } from './painter';

export interface AttachOptions {
  onTrackSize?: (width: number, height: number) => void;
  fetchBytes?: (src: string) => Promise<Uint8Array>;
  createDecoder?: () => Promise<HevcDecoder>;
  /** Paints a frame; the canvas painter by default. */
  paint?: (canvas: HTMLCanvasElement, frame: DecodedFrame) => void;
}

const METADATA_RETRY_MS = 120;
// MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED
const SRC_NOT_SUPPORTED = 4;

const refused = (video: HTMLVideoElement): boolean => video.error?.code === SRC_NOT_SUPPORTED;

interface Attachment {
  activate(): void;
  deactivate(): void;
}

const stack: Attachment[] = [];

function activate(a: Attachment): void {
  stack.at(-1)?.deactivate();
  stack.push(a);
  a.activate();
}

function remove(a: Attachment): void {
  const at = stack.indexOf(a);
  if (at < 0) return;
  const wasActive = at === stack.length - 1;
  stack.splice(at, 1);
  a.deactivate();
  if (wasActive) stack.at(-1)?.activate();
}

/** How many attachments exist (for tests). */
export function hevcAttachmentCount(): number {
  return stack.length;
}

/** Watches `video`, paints its decoded frames on `canvas` when needed; answers the detach function. */
export function attachHevcFallback(video: HTMLVideoElement, canvas: HTMLCanvasElement, o: AttachOptions = {}): () => void {
  const paint = o.paint ?? paintFrame;
  let clock: DecodingClock | null = null;
  let active = false;
  let loop = 0;
  let painting = false;
  let generation = 0;
  let retry: ReturnType<typeof setTimeout> | null = null;

  const hide = (): void => {
    canvas.style.display = 'none';
  };
  const stopLoop = (): void => {
    if (loop) cancelAnimationFrame(loop);
    loop = 0;
  };
  const paintNow = async (): Promise<void> => {
    if (!clock || painting) return;
    painting = true;
    const mine = generation;
    try {
      const frame = await clock.frameAt(video.currentTime);
      // A frame that arrives after the attachment changed is dropped.
      if (frame && mine === generation && active) {
        canvas.style.display = '';
        paint(canvas, frame);
      }
    } catch {
      // A frame that cannot be decoded is skipped; the next one is tried.
    } finally {
      painting = false;
    }
  };
  const startLoop = (): void => {
    if (loop || !clock) return;
    const tick = (): void => {
      loop = 0;
      if (!active || video.paused || video.ended) return;
      void paintNow();
      loop = requestAnimationFrame(tick);
    };
    loop = requestAnimationFrame(tick);
  };
  const answer = (a: ClockAnswer): void => {
    if (!active) return;
    if (a === 'native' || a === 'abort') {
      stopLoop();
      hide();
    } else if (a === 'fallback' && clock?.track) {
      o.onTrackSize?.(clock.track.width, clock.track.height);
      void paintNow();
      if (!video.paused) startLoop();
    }
  };
  const check = async (): Promise<void> => {
    if (!active) return;
    clock ??= new DecodingClock({
      fetchBytes: o.fetchBytes ?? readVideoBytes,
      createDecoder: o.createDecoder ?? createLibde265Decoder,
    });
    const c = clock;
    try {
      const a = await c.check({
        src: video.currentSrc || video.src,
        readyState: video.readyState,
        videoWidth: video.videoWidth,
        videoHeight: video.videoHeight,
        unsupported: refused(video),
      });
      if (c === clock) answer(a);
    } catch {
      if (c === clock) answer('abort');
    }
  };
  const checkSoon = (): void => {
    if (video.videoWidth > 0) void check();
    else {
      if (retry) clearTimeout(retry);
      retry = setTimeout(() => void check(), METADATA_RETRY_MS);
    }
  };
  const onPlay = (): void => {
    void check().then(() => {
      if (clock?.track && active && !video.paused) startLoop();
    });
  };
  const onPause = (): void => {
    stopLoop();
    void paintNow();
  };
  const onCheck = (): void => void check();
  const events: Array<[string, () => void]> = [
    ['loadedmetadata', checkSoon],
    ['loadeddata', checkSoon],
    ['seeked', onCheck],
    ['resize', onCheck],
    ['emptied', onCheck],
    // Our web view refuses an HEVC file it cannot decode before any metadata.
    ['error', onCheck],
    ['play', onPlay],
    ['playing', onPlay],
    ['pause', onPause],
  ];

  const self: Attachment = {
    activate() {
      active = true;
      generation++;
      for (const [name, fn] of events) video.addEventListener(name, fn);
      if (video.readyState >= 1 || refused(video)) void check();
    },
    deactivate() {
      active = false;
      generation++;
      stopLoop();
      if (retry) clearTimeout(retry);
      retry = null;
      for (const [name, fn] of events) video.removeEventListener(name, fn);
      clock?.dispose();
      clock = null;
      hide();
    },
  };
  hide();
  activate(self);
  return () => remove(self);
}
