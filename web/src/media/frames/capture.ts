// The real duration of a shot's video, probed through the host's ffmpeg.
import { invoke, isDesktopHost } from '@/host';
import type { ProjectRecord } from '@/records/projectRecord';
import { workRoot } from '@/shell/workPaths';

export const PROBE_DESKTOP_TEXT = '视频时长探测仅支持桌面版';
export const PROBE_MISSING_TEXT = '视频本地文件不存在，无法探测时长';
export const PROBE_FAILED_TEXT = '读不到视频真实时长';

export async function probeVideoDuration(work: Pick<ProjectRecord, 'name'>, videoKey: string): Promise<number> {
  if (!isDesktopHost()) throw new Error(PROBE_DESKTOP_TEXT);
  if (!videoKey.trim()) throw new Error(PROBE_MISSING_TEXT);
  const root = await workRoot(work.name, false);
  const seconds = await invoke('probe_video_duration', { root, videoRel: `assets/${videoKey}` });
  if (typeof seconds !== 'number' || !(seconds > 0)) throw new Error(PROBE_FAILED_TEXT);
  return seconds;
}

export const CAPTURE_DESKTOP_TEXT = 'ffmpeg 裁帧仅支持桌面版';
export const CAPTURE_MISSING_TEXT = '视频本地文件不存在，无法裁帧';

/** A capture time inside a video: at most duration − margin (margin 2 % of it, 0.04..0.25 s). */
export function clampCaptureTime(seconds: unknown, duration?: number): number {
  const t = typeof seconds === 'number' && Number.isFinite(seconds) ? seconds : 0;
  if (typeof duration === 'number' && duration > 0) {
    const margin = Math.min(0.25, Math.max(0.04, duration * 0.02));
    return Math.min(Math.max(0, duration - margin), Math.max(0, t));
  }
  return Math.max(0, t);
}

export interface CaptureOptions {
  scale?: number;
  targetLongEdge?: number;
}

function captureArgs(o: CaptureOptions): { scale: number; targetLongEdge: number | null } {
  const scale = typeof o.scale === 'number' && Number.isFinite(o.scale) ? Math.min(4, Math.max(1, o.scale)) : 1;
  const edge = typeof o.targetLongEdge === 'number' && Number.isFinite(o.targetLongEdge) ? Math.min(8192, Math.max(256, o.targetLongEdge)) : null;
  return { scale, targetLongEdge: edge };
}

async function capture(work: Pick<ProjectRecord, 'name'>, videoKey: string, command: 'ffmpeg_capture_frame' | 'ffmpeg_capture_tail_frame', extra: { time: number } | { tailOffset: number }, o: CaptureOptions): Promise<Blob> {
  if (!isDesktopHost()) throw new Error(CAPTURE_DESKTOP_TEXT);
  if (!videoKey.trim()) throw new Error(CAPTURE_MISSING_TEXT);
  const root = await workRoot(work.name, false);
  const outputRel = `.tmp/frame-capture/${Date.now()}-${Math.random().toString(36).slice(2, 10)}.png`;
  try {
    await invoke(command, { root, videoRel: `assets/${videoKey}`, outputRel, ...extra, ...captureArgs(o) });
    const bytes = await invoke('fs_read_bytes_raw', { root, rel: outputRel });
    return new Blob([bytes], { type: 'image/png' });
  } finally {
    // The temporary frame goes whether or not it could be read.
    await invoke('fs_delete', { root, rel: outputRel }).catch(() => {});
  }
}

/** A still frame of the shot's video at `seconds`, as a PNG. */
export function captureVideoFrame(work: Pick<ProjectRecord, 'name'>, videoKey: string, seconds: number, o: CaptureOptions = {}): Promise<Blob> {
  return capture(work, videoKey, 'ffmpeg_capture_frame', { time: Number.isFinite(seconds) ? Math.max(0, seconds) : 0 }, o);
}

/** The frame `offset` seconds before the end of the shot's video, as a PNG. */
export function captureTailFrame(work: Pick<ProjectRecord, 'name'>, videoKey: string, offset: number, o: CaptureOptions = {}): Promise<Blob> {
  return capture(work, videoKey, 'ffmpeg_capture_tail_frame', { tailOffset: Number.isFinite(offset) ? Math.max(0.04, offset) : 0.2 }, o);
}
