// The decoder library's WebAssembly build (scripts/build-hevc-worker) as the
// calls the worker loop uses: NAL units copied into its memory, pictures
// copied out of it.
import type { DecodedFrame } from './clock';
import { DECODE_FAILED_TEXT } from './decoder';
import type { De265Api } from './workerLoop';

/** The exports of the build's glue (scripts/hevc/de265_glue.cc). */
export interface De265Module {
  HEAPU8: Uint8Array;
  HEAP32: Int32Array;
  _malloc(size: number): number;
  _free(ptr: number): void;
  _glue_init(): number;
  _glue_reset(): void;
  _glue_push(data: number, length: number, pts: number): number;
  _glue_end_of_nal(): void;
  _glue_decode(morePtr: number): number;
  _glue_next_picture(): number;
  _glue_width(channel: number): number;
  _glue_height(channel: number): number;
  _glue_plane(channel: number, stridePtr: number): number;
}

const STATUS = ['ok', 'waiting-for-input', 'image-buffer-full', 'error'] as const;

export function de265Api(m: De265Module): De265Api {
  if (m._glue_init() !== 0) throw new Error(DECODE_FAILED_TEXT);
  const more = m._malloc(4);
  const stride = m._malloc(4);
  let buf = 0;
  let cap = 0;
  const plane = (channel: number, rows: number): { bytes: Uint8Array; stride: number } => {
    const at = m._glue_plane(channel, stride);
    const s = m.HEAP32[stride >> 2]!;
    return { bytes: m.HEAPU8.slice(at, at + s * rows), stride: s };
  };
  return {
    reset: () => m._glue_reset(),
    pushNal(nal, micros) {
      if (nal.length > cap) {
        if (buf) m._free(buf);
        cap = nal.length;
        buf = m._malloc(cap);
      }
      m.HEAPU8.set(nal, buf);
      if (m._glue_push(buf, nal.length, micros) !== 0) throw new Error(DECODE_FAILED_TEXT);
    },
    endOfNal: () => m._glue_end_of_nal(),
    decode() {
      const status = STATUS[m._glue_decode(more)] ?? 'error';
      return { status, more: m.HEAP32[more >> 2] !== 0 };
    },
    nextPicture(): DecodedFrame | null {
      if (!m._glue_next_picture()) return null;
      const width = m._glue_width(0);
      const height = m._glue_height(0);
      const chromaRows = m._glue_height(1);
      const y = plane(0, height);
      const u = plane(1, chromaRows);
      const v = plane(2, chromaRows);
      return { pts: 0, width, height, y: y.bytes, u: u.bytes, v: v.bytes, strideY: y.stride, strideC: u.stride };
    },
  };
}
