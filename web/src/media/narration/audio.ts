// The voice-over of a narration work: which files count, the archive name,
// and the check of its length against the subtitle timeline.
import { invoke, isDesktopHost } from '@/host';
import { baseNameOf } from '../audio';
import { fileBaseName, fileExtension } from '@/shell/text/fileNames';

export const NARRATION_AUDIO_EXTENSIONS = ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg', 'opus'] as const;
export const NARRATION_AUDIO_EXTENSIONS_TEXT = NARRATION_AUDIO_EXTENSIONS.join(' / ');
const MISMATCH_TOLERANCE_MS = 1000;
const NAME_MAX = 70;

export function isNarrationAudioName(name: string): boolean {
  return (NARRATION_AUDIO_EXTENSIONS as readonly string[]).includes(fileExtension(String(name ?? '').trim(), { alphanumeric: true }));
}

/** The voice-over format of a file name ("mp3", "wav", …), or "" when it is none. */
export function audioFormatOf(name: string): string {
  const ext = fileExtension(String(name ?? '').trim(), { alphanumeric: true });
  return (NARRATION_AUDIO_EXTENSIONS as readonly string[]).includes(ext) ? ext : '';
}

/** The archive name: the base name without forbidden and control characters, blanks collapsed, at most 70 characters, and its extension. */
export function narrationAudioFileName(name: string): string {
  const file = fileBaseName(String(name ?? ''));
  const ext = fileExtension(file.trim(), { alphanumeric: true }) || 'mp3';
  const base =
    [...baseNameOf(file).replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '').replace(/\s+/g, ' ').trim()].slice(0, NAME_MAX).join('').trim() ||
    '配音音频';
  return `${base}.${ext}`;
}

/** Nothing when the voice-over and the timeline differ by at most a second, else the warning. */
export function narrationAudioMismatch(audioMs: number, timelineMs: number): string | undefined {
  const diff = audioMs - timelineMs;
  if (Math.abs(diff) <= MISMATCH_TOLERANCE_MS) return undefined;
  const s = (ms: number): string => (ms / 1000).toFixed(2);
  return `配音音频 ${s(audioMs)}s 与字幕总长 ${s(timelineMs)}s 相差 ${s(Math.abs(diff))}s（音频${diff > 0 ? '更长' : '更短'}）：导出时音频保持原速，结尾可能与画面不同步`;
}

/** The bytes of a voice-over file at an absolute path; nothing for other files or on failure. */
export async function readAbsoluteAudio(path: string): Promise<Uint8Array | undefined> {
  const normal = String(path ?? '').replace(/\\/g, '/');
  const cut = normal.lastIndexOf('/');
  // Only absolute paths to voice-over files: this reads outside every work root.
  if (!isDesktopHost() || cut <= 0 && !normal.startsWith('/') || !isNarrationAudioName(normal)) return undefined;
  const root = normal.slice(0, cut) || '/';
  const rel = normal.slice(cut + 1);
  if (!/^(\/|[A-Za-z]:\/)/.test(normal) || !rel) return undefined;
  try {
    const bytes = new Uint8Array(await invoke('fs_read_bytes_raw', { root, rel }));
    return bytes.length ? bytes : undefined;
  } catch {
    return undefined;
  }
}
