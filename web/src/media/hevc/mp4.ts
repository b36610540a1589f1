// Reading the video track of an MP4 file: box headers, the sample tables and
// the HEVC decoder configuration, enough to feed a decoder sample by sample.

export interface Box {
  type: string;
  /** First byte after the header. */
  start: number;
  end: number;
}

export interface Sample {
  dts: number;
  pts: number;
  offset: number;
  size: number;
  keyframe: boolean;
}

export interface Track {
  codec: string;
  width: number;
  height: number;
  timescale: number;
  nalLengthSize: number;
  parameterSets: Uint8Array[];
  samples: Sample[];
}

const fourcc = (b: Uint8Array, at: number): string => String.fromCharCode(b[at]!, b[at + 1]!, b[at + 2]!, b[at + 3]!);

class Reader {
  readonly view: DataView;
  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  u8 = (at: number): number => this.view.getUint8(at);
  u16 = (at: number): number => this.view.getUint16(at);
  u32 = (at: number): number => this.view.getUint32(at);
  i32 = (at: number): number => this.view.getInt32(at);
  u64 = (at: number): number => this.view.getUint32(at) * 2 ** 32 + this.view.getUint32(at + 4);
}

/** The boxes between `start` and `end`; a malformed header ends the scan. */
export function parseBoxes(bytes: Uint8Array, start = 0, end = bytes.length): Box[] {
  const r = new Reader(bytes);
  const out: Box[] = [];
  let at = start;
  while (at + 8 <= end) {
    let size = r.u32(at);
    const type = fourcc(bytes, at + 4);
    let header = 8;
    if (size === 1) {
      if (at + 16 > end) break;
      size = r.u64(at + 8);
      header = 16;
    } else if (size === 0) size = end - at;
    if (size < header || at + size > end) break;
    out.push({ type, start: at + header, end: at + size });
    at += size;
  }
  return out;
}

const child = (bytes: Uint8Array, box: Box | undefined, type: string): Box | undefined =>
  box ? parseBoxes(bytes, box.start, box.end).find((b) => b.type === type) : undefined;

/** The payload of a full box starts 4 bytes in (version and flags). */
const full = (box: Box): number => box.start + 4;

/** Whether a sample entry type names HEVC. */
export function isHevcCodec(codec: string): boolean {
  return /^(hvc1|hev1)(\.|$)/i.test(codec);
}

/** The NAL length size and parameter sets (VPS/SPS/PPS) of an `hvcC` payload. */
export function readHvcC(payload: Uint8Array): { nalLengthSize: number; parameterSets: Uint8Array[] } {
  if (payload.length < 23) return { nalLengthSize: 4, parameterSets: [] };
  const nalLengthSize = (payload[21]! & 3) + 1;
  const arrays = payload[22]!;
  const sets: Uint8Array[] = [];
  let at = 23;
  outer: for (let a = 0; a < arrays; a++) {
    if (at + 3 > payload.length) break;
    const count = (payload[at + 1]! << 8) | payload[at + 2]!;
    at += 3;
    for (let i = 0; i < count; i++) {
      if (at + 2 > payload.length) break outer;
      const len = (payload[at]! << 8) | payload[at + 1]!;
      at += 2;
      if (at + len > payload.length) break outer;
      sets.push(payload.slice(at, at + len));
      at += len;
    }
  }
  return { nalLengthSize, parameterSets: sets };
}

function readTrack(bytes: Uint8Array, trak: Box): Track | null {
  const r = new Reader(bytes);
  const mdia = child(bytes, trak, 'mdia');
  const hdlr = child(bytes, mdia, 'hdlr');
  if (!hdlr || hdlr.start + 12 > hdlr.end || fourcc(bytes, hdlr.start + 8) !== 'vide') return null;
  const mdhd = child(bytes, mdia, 'mdhd');
  let timescale = 0;
  if (mdhd) timescale = r.u8(mdhd.start) === 1 ? r.u32(full(mdhd) + 16) : r.u32(full(mdhd) + 8);
  const stbl = child(bytes, child(bytes, mdia, 'minf'), 'stbl');
  const stsd = child(bytes, stbl, 'stsd');
  if (!stbl || !stsd) return null;
  // The first sample entry follows the entry count.
  const entry = parseBoxes(bytes, full(stsd) + 4, stsd.end)[0];
  if (!entry) return null;
  const track: Track = {
    codec: entry.type,
    width: entry.start + 28 <= entry.end ? r.u16(entry.start + 24) : 0,
    height: entry.start + 28 <= entry.end ? r.u16(entry.start + 26) : 0,
    timescale: timescale || 1,
    nalLengthSize: 4,
    parameterSets: [],
    samples: [],
  };
  const hvcC = parseBoxes(bytes, Math.min(entry.start + 78, entry.end), entry.end).find((b) => b.type === 'hvcC');
  if (hvcC) Object.assign(track, readHvcC(bytes.subarray(hvcC.start, hvcC.end)));
  track.samples = readSamples(bytes, r, stbl, track.timescale);
  return track;
}

function readSamples(bytes: Uint8Array, r: Reader, stbl: Box, timescale: number): Sample[] {
  const get = (type: string): Box | undefined => child(bytes, stbl, type);
  const stsz = get('stsz');
  if (!stsz) return [];
  const constant = r.u32(full(stsz));
  const count = r.u32(full(stsz) + 4);
  const sizeOf = (i: number): number => (constant !== 0 ? constant : r.u32(full(stsz) + 8 + i * 4));
  const stco = get('stco');
  const co64 = get('co64');
  const chunks: number[] = [];
  if (co64) for (let i = 0, n = r.u32(full(co64)); i < n; i++) chunks.push(r.u64(full(co64) + 4 + i * 8));
  else if (stco) for (let i = 0, n = r.u32(full(stco)); i < n; i++) chunks.push(r.u32(full(stco) + 4 + i * 4));
  const stsc = get('stsc');
  const runs: Array<{ firstChunk: number; samplesPerChunk: number }> = [];
  if (stsc) for (let i = 0, n = r.u32(full(stsc)); i < n; i++) runs.push({ firstChunk: r.u32(full(stsc) + 4 + i * 12), samplesPerChunk: r.u32(full(stsc) + 8 + i * 12) });
  const deltas: number[] = [];
  const stts = get('stts');
  if (stts) {
    for (let i = 0, n = r.u32(full(stts)); i < n; i++) {
      const c = r.u32(full(stts) + 4 + i * 8);
      const d = r.u32(full(stts) + 8 + i * 8);
      for (let k = 0; k < c && deltas.length < count; k++) deltas.push(d);
    }
  }
  const offsets: number[] = [];
  const ctts = get('ctts');
  if (ctts) {
    const signed = r.u8(ctts.start) === 1;
    for (let i = 0, n = r.u32(full(ctts)); i < n; i++) {
      const c = r.u32(full(ctts) + 4 + i * 8);
      const o = signed ? r.i32(full(ctts) + 8 + i * 8) : r.u32(full(ctts) + 8 + i * 8);
      for (let k = 0; k < c && offsets.length < count; k++) offsets.push(o);
    }
  }
  const stss = get('stss');
  let sync: Set<number> | null = null;
  if (stss) {
    sync = new Set();
    for (let i = 0, n = r.u32(full(stss)); i < n; i++) sync.add(r.u32(full(stss) + 4 + i * 4));
  }

  const samples: Sample[] = [];
  let dts = 0;
  let chunk = 1;
  let inChunk = 0;
  let offset = chunks[0] ?? 0;
  for (let i = 0; i < count; i++) {
    if (chunk > chunks.length) break;
    let perChunk = 0;
    for (const run of runs) if (run.firstChunk <= chunk) perChunk = run.samplesPerChunk;
    const size = sizeOf(i);
    samples.push({ dts: dts / timescale, pts: (dts + (offsets[i] ?? 0)) / timescale, offset, size, keyframe: sync ? sync.has(i + 1) : true });
    dts += deltas[i] ?? 0;
    offset += size;
    inChunk++;
    if (inChunk >= perChunk) {
      chunk++;
      inChunk = 0;
      offset = chunks[chunk - 1] ?? offset;
    }
  }
  return samples;
}

/** The first HEVC video track of the file, else its first video track; null without one. */
export function readVideoTrack(bytes: Uint8Array): Track | null {
  if (bytes.length < 16) return null;
  const moov = parseBoxes(bytes).find((b) => b.type === 'moov');
  if (!moov) return null;
  const tracks = parseBoxes(bytes, moov.start, moov.end)
    .filter((b) => b.type === 'trak')
    .map((t) => readTrack(bytes, t))
    .filter((t): t is Track => t !== null);
  return tracks.find((t) => isHevcCodec(t.codec)) ?? tracks[0] ?? null;
}

/** The NAL units of a sample, split by their big-endian length prefix. */
export function nalUnits(data: Uint8Array, lengthSize: number): Uint8Array[] {
  const out: Uint8Array[] = [];
  let at = 0;
  while (at + lengthSize <= data.length) {
    let len = 0;
    for (let i = 0; i < lengthSize; i++) len = len * 256 + data[at + i]!;
    at += lengthSize;
    if (len === 0 || at + len > data.length) break;
    out.push(data.subarray(at, at + len));
    at += len;
  }
  return out;
}
