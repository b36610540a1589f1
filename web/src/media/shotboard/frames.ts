// The real duration of a shot's video, probed through the host's ffmpeg.
import { invoke, isDesktopHost } from '@/host';
import type { ProjectRecord } from '@/works/projectRecord';
import { workRoot } from '@/works/workPaths';

export const PROBE_DESKTOP_TEXT = '视频时长探测仅支持桌面版';
export const PROBE_MISSING_TEXT = '视频本地文件不存在，无法探测时长';
export const PROBE_FAILED_TEXT = '读不到视频真实时长';

export async function probeVideoDuration(project: Pick<ProjectRecord, 'name'>, videoKey: string): Promise<number> {
  if (!isDesktopHost()) throw new Error(PROBE_DESKTOP_TEXT);
  if (!videoKey.trim()) throw new Error(PROBE_MISSING_TEXT);
  const root = await workRoot(project.name, false);
  const seconds = await invoke<unknown>('probe_video_duration', { root, videoRel: `assets/${videoKey}` });
  if (typeof seconds !== 'number' || !(seconds > 0)) throw new Error(PROBE_FAILED_TEXT);
  return seconds;
}
