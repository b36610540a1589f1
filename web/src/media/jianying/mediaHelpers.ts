// Small media functions of the draft exports that the narration import and
// the workspace's fallback player use too: local paths behind page
// addresses, data URIs, file bytes, audio file names and hashes.
import { invoke, localPathOfAssetUrl, parseBase64 } from '@/host';
import { narrationAudioMismatch } from '@/media/narration/audio';
import { apiFetch } from '@/net/apiFetch';
import { fileBaseName } from '@/shell/text/fileNames';

export { localPathOfAssetUrl };

/** The bytes of a data URI ("data:[type][;base64],payload"), else null. */
export function decodeDataUri(text: string): Uint8Array | null {
  const m = /^data:([^,]*?)(;base64)?,(.*)$/is.exec(text);
  if (!m) return null;
  const payload = m[3] ?? '';
  try {
    if (m[2]) {
      return parseBase64(payload);
    }
    return new TextEncoder().encode(decodeURIComponent(payload));
  } catch {
    return null;
  }
}

/** The bytes of a file at an absolute path through the host, or null. */
export async function readAbsoluteFileBytes(path: string): Promise<Uint8Array | null> {
  try {
    const uri = await invoke('fs_read_absolute_data_uri', { path });
    const bytes = decodeDataUri(uri);
    return bytes && bytes.length > 0 ? bytes : null;
  } catch {
    return null;
  }
}

/** The bytes of a video address: a local file read through the host, else fetched. */
export async function readVideoBytes(url: string): Promise<Uint8Array> {
  const local = localPathOfAssetUrl(url);
  if (local) {
    const bytes = await readAbsoluteFileBytes(local);
    if (bytes) return bytes;
  }
  const res = await apiFetch(url);
  if (!res.ok) throw new Error(`读取视频失败: ${res.status}`);
  return new Uint8Array(await res.arrayBuffer());
}

const AUDIO_NAME = /\.(mp3|wav|m4a|aac|flac|ogg|opus)$/i;
export const AUDIO_PICKER_ACCEPT = 'audio/*,.mp3,.wav,.m4a,.aac,.flac,.ogg,.opus,.wma';
export const AUDIO_PICKER_HINT = 'mp3 / wav / m4a / aac / flac / ogg / opus';

export const isAudioFileName = (name: string): boolean => AUDIO_NAME.test(name.trim());

/** The final extension of 1 to 6 letters or digits in lower case, else "mp3". */
export function audioExtension(name: string): string {
  return /\.([A-Za-z0-9]{1,6})$/.exec(name.trim())?.[1]?.toLowerCase() ?? 'mp3';
}

/** A safe storage name: the last path part, forbidden and control characters removed, at most 70 characters before the extension. */
export function audioStorageName(name: string): string {
  const last = fileBaseName(name.trim());
  const m = /^(.*)\.([A-Za-z0-9]{1,6})$/.exec(last);
  const ext = m ? m[2]!.toLowerCase() : 'mp3';
  const base = [...(m ? m[1]! : last).replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '').replace(/\s+/g, ' ').trim()]
    .slice(0, 70)
    .join('');
  return `${base || '配音音频'}.${ext}`;
}

/** The narration export's warning when voice-over and timeline differ by over a second, else undefined. */
export function audioMismatchWarning(audioMs: number, timelineMs: number): string | undefined {
  return narrationAudioMismatch(Math.round(audioMs), Math.round(timelineMs));
}
