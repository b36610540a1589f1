// The decoder worker's message handling over the decoder library's calls:
// push a NAL unit, then decode until the library waits for input, taking
// the pictures it produces. The worker script wires this to the library's
// WebAssembly build.
import type { DecodedFrame } from './clock';
import type { WorkerAnswer, WorkerRequest } from './decoder';
import { errorText } from '@/host/errorText';

/** The library calls the loop uses (one decoder). */
export interface De265Api {
  reset(): void;
  pushNal(nal: Uint8Array, ptsMicros: number): void;
  endOfNal(): void;
  /** One decoding step: its status and whether the decoder has more work. */
  decode(): { status: 'ok' | 'waiting-for-input' | 'image-buffer-full' | 'error'; more: boolean };
  /** The next finished picture, or null. */
  nextPicture(): DecodedFrame | null;
}

const MAX_STEPS = 32;

/** Answers one request; the transfer list holds the frame's plane buffers. */
export function handleRequest(api: De265Api, req: WorkerRequest): { answer: WorkerAnswer; transfer: Transferable[] } {
  try {
    if (req.type === 'reset') {
      api.reset();
      return { answer: { id: req.id, type: 'ok' }, transfer: [] };
    }
    api.pushNal(req.nal ?? new Uint8Array(0), Math.max(0, Math.round((req.pts ?? 0) * 1e6)));
    api.endOfNal();
    let picture: DecodedFrame | null = null;
    for (let step = 0; step < MAX_STEPS; step++) {
      const { status, more } = api.decode();
      if (status === 'waiting-for-input') break;
      if (status === 'image-buffer-full') {
        picture = api.nextPicture() ?? picture;
        continue;
      }
      if (status === 'error') break;
      picture = api.nextPicture() ?? picture;
      if (!more) break;
    }
    if (!picture) return { answer: { id: req.id, type: 'ok' }, transfer: [] };
    const frame: DecodedFrame = { ...picture, pts: req.pts ?? 0, y: picture.y.slice(), u: picture.u.slice(), v: picture.v.slice() };
    return { answer: { id: req.id, type: 'frame', frame }, transfer: [frame.y.buffer, frame.u.buffer, frame.v.buffer] };
  } catch (e) {
    return { answer: { id: req.id, type: 'error', message: errorText(e) }, transfer: [] };
  }
}
