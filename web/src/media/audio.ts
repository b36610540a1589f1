// Audio files in the page: which files count as audio (by extension and by
// their first bytes), and the duration of a sound decoded in the page.
import { fileExtension } from '@/shell/text/fileNames';
import { minutesSeconds } from '@/shell/text/digits';

/** Extensions the voice pickers offer. */
export const VOICE_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus', 'wma'] as const;
/** The `accept` text of the voice pickers. */
export const VOICE_ACCEPT = 'audio/*,.mp3,.wav,.m4a,.aac,.flac,.ogg,.opus,.wma';

/** The file name without its extension. */
export function baseNameOf(name: string): string {
  return name.trim().replace(/\.[A-Za-z0-9]+$/, '');
}

const ascii = (b: Uint8Array, at: number, text: string): boolean =>
  b.length >= at + text.length && [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

/** The audio container the first bytes announce, or "" when they are not audio. */
export function sniffAudio(head: Uint8Array): string {
  if (ascii(head, 0, 'ID3')) return 'mp3';
  if (head.length >= 2 && head[0] === 0xff && (head[1]! & 0xe0) === 0xe0) {
    // MPEG audio frame sync; layer bits 00 with 0xF? are ADTS (AAC).
    return (head[1]! & 0x06) === 0 ? 'aac' : 'mp3';
  }
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WAVE')) return 'wav';
  if (ascii(head, 0, 'fLaC')) return 'flac';
  if (ascii(head, 0, 'OggS')) return 'ogg';
  if (ascii(head, 4, 'ftyp')) return 'm4a';
  if (head.length >= 16 && [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11].every((v, i) => head[i] === v)) return 'wma';
  return '';
}

/** Whether a picked file is audio: a voice extension and audio content. */
export async function isAudioFile(file: Blob & { name: string }): Promise<boolean> {
  if (!(VOICE_EXTENSIONS as readonly string[]).includes(fileExtension(file.name.trim(), { alphanumeric: true }))) return false;
  const head = new Uint8Array(await file.slice(0, 16).arrayBuffer());
  return sniffAudio(head) !== '';
}

type Decoder = (bytes: ArrayBuffer) => Promise<{ duration: number }>;

function pageDecoder(): Decoder | null {
  const Ctor =
    (globalThis as { AudioContext?: typeof AudioContext }).AudioContext ??
    (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor || typeof document === 'undefined') return null;
  return async (bytes) => {
    const ctx = new Ctor();
    try {
      return await ctx.decodeAudioData(bytes);
    } finally {
      void ctx.close().catch(() => {});
    }
  };
}

let decoderOverride: Decoder | null = null;

/** Replaces the decoder (tests; happy-dom has none). Null restores the page's own. */
export function setAudioDecoderForTest(decoder: Decoder | null): void {
  decoderOverride = decoder;
}

/**
 * The duration of a sound in milliseconds, decoded in the page; 0 outside a
 * document. Rejects when the audio cannot be decoded.
 */
export async function audioDurationMs(bytes: ArrayBuffer | Uint8Array | Blob): Promise<number> {
  const decode = decoderOverride ?? pageDecoder();
  if (!decode) return 0;
  let buffer: ArrayBuffer;
  if (bytes instanceof Blob) buffer = await bytes.arrayBuffer();
  else if (bytes instanceof Uint8Array) buffer = bytes.slice().buffer as ArrayBuffer;
  else buffer = bytes.slice(0);
  const decoded = await decode(buffer);
  if (!Number.isFinite(decoded.duration) || decoded.duration < 0) throw new Error('音频无法解码');
  return Math.round(decoded.duration * 1000);
}

/** m:ss of a duration in milliseconds. */
export function formatDuration(ms: unknown): string {
  const total = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? Math.round(ms / 1000) : 0;
  return minutesSeconds(total);
}

const PROBE_AUDIO_TIMEOUT_MS = 8000;

/**
 * The length of a sound in whole milliseconds, read by a hidden audio element
 * from its metadata; 0 when it cannot be read, after 8 s without an answer,
 * or outside a document. Unlike `audioDurationMs` it never rejects.
 */
export function probeAudioDurationMs(bytes: Uint8Array | Blob): Promise<number> {
  if (typeof document === 'undefined' || typeof URL.createObjectURL !== 'function') return Promise.resolve(0);
  const blob = bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart]);
  const url = URL.createObjectURL(blob);
  return new Promise<number>((resolve) => {
    const el = document.createElement('audio');
    let done = false;
    const finish = (ms: number): void => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      el.removeAttribute('src');
      URL.revokeObjectURL(url);
      resolve(ms);
    };
    const timer = setTimeout(() => finish(0), PROBE_AUDIO_TIMEOUT_MS);
    el.preload = 'metadata';
    el.onloadedmetadata = () => finish(Number.isFinite(el.duration) && el.duration > 0 ? Math.round(el.duration * 1000) : 0);
    el.onerror = () => finish(0);
    el.src = url;
  });
}
