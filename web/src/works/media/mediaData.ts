// Media values: data URIs to Blobs and back, and the media input handed to
// API sites (base64 data URI with its MIME kind checked).
import { parseBase64 } from '@/host';

export const BAD_DATA_URI_TEXT = '不是合法的带头 base64 Data URI';
export const READ_MEDIA_FAILED_TEXT = '读取媒体失败';
/** Base64 characters of the largest accepted media (200 MiB of bytes and a margin). */
const MAX_PAYLOAD_CHARS = 200 * 1024 * 1024 * 1.34;

export function mediaTooLargeText(payloadChars: number): string {
  return `媒体数据过大（约 ${Math.round(payloadChars / (1024 * 1024))}MB），超过 200MB 限制`;
}

const DATA_URI_HEAD = /^data:([^;,]+);base64,/i;

/** A Blob of the data URI's MIME type; refuses text without the header and oversized payloads. */
export function dataUriToBlob(dataUri: string): Blob {
  const m = DATA_URI_HEAD.exec(String(dataUri ?? ''));
  if (!m) throw new Error(BAD_DATA_URI_TEXT);
  const payloadLength = dataUri.length - m[0].length;
  if (payloadLength > MAX_PAYLOAD_CHARS) throw new Error(mediaTooLargeText(payloadLength));
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = parseBase64(dataUri.slice(m[0].length));
  } catch {
    throw new Error(BAD_DATA_URI_TEXT);
  }
  return new Blob([bytes], { type: m[1]! });
}

function abortError(): DOMException {
  return new DOMException('The operation was aborted.', 'AbortError');
}

/** Reads a Blob as a data URI; an abort rejects with an AbortError. */
export function blobToDataUri(blob: Blob, signal?: AbortSignal): Promise<string> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const reader = new FileReader();
    const onAbort = (): void => {
      reader.abort();
      reject(abortError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
    reader.onload = () => {
      signal?.removeEventListener('abort', onAbort);
      resolve(String(reader.result));
    };
    reader.onerror = () => {
      signal?.removeEventListener('abort', onAbort);
      reject(new Error(READ_MEDIA_FAILED_TEXT));
    };
    reader.readAsDataURL(blob);
  });
}

export type MediaKind = 'image' | 'audio' | 'video';

export interface MediaInput {
  type: MediaKind;
  sourceType: 'base64';
  /** The data URI. */
  base64: string;
}

const DEFAULT_MIME: Record<MediaKind, string> = { image: 'image/png', audio: 'audio/mpeg', video: 'video/mp4' };

/**
 * A Blob, a data URI or bare base64 text as the media input of an API site.
 * Bare base64 takes the kind's default MIME; a MIME of another kind is refused.
 */
export async function toMediaInput(value: Blob | string, expected: MediaKind, signal?: AbortSignal): Promise<MediaInput> {
  let uri = typeof value === 'string' ? value.trim() : await blobToDataUri(value, signal);
  if (!uri.toLowerCase().startsWith('data:')) uri = `data:${DEFAULT_MIME[expected]};base64,${uri}`;
  const mime = /^data:([^;,]*)/i.exec(uri)?.[1]?.toLowerCase() ?? '';
  const kind = mime.split('/')[0] ?? '';
  if (kind !== expected) throw new Error(`媒体类型不符：期望 ${expected}，实际 ${kind}（${mime}）。`);
  return { type: expected, sourceType: 'base64', base64: uri };
}
