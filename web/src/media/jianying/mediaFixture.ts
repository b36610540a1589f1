// Test media made by ffmpeg and probed by ffprobe, handed to the exports
// through their injectable media lookup.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { writeBlobAtomic } from '@/works/media/mediaStorage';
import { defaultDraftContext } from './draftFiles';
import type { ExportDeps, MediaProbe, ShotMedia } from './draftBuilder';

/** A test video of the given length and size. */
export function makeClip(dir: string, name: string, seconds: number, size = '320x240'): string {
  const file = path.join(dir, name);
  execFileSync('mkdir', ['-p', dir]);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=10`, '-t', String(seconds), '-pix_fmt', 'yuv420p', file]);
  return file;
}

/** A one-frame PNG. */
export function makeStill(dir: string, name: string, size = '200x100'): string {
  const file = path.join(dir, name);
  execFileSync('mkdir', ['-p', dir]);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `color=c=red:size=${size}`, '-frames:v', '1', file]);
  return file;
}

export function ffprobe(file: string): MediaProbe {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height:format=duration', '-of', 'json', file]).toString();
  const j = JSON.parse(out);
  return { duration: Number(j.format?.duration) || 0, width: j.streams[0].width, height: j.streams[0].height };
}

export type MediaTable = Record<string, { file: string; still: boolean; onDisk: boolean }>;

/** Media by shot id: a file on disk referenced where it is, or bytes without a path. */
export function depsFor(media: MediaTable, stopped = () => false, patch: Partial<ExportDeps> = {}): ExportDeps {
  const files = new Map<Blob, string>();
  return {
    async readMedia(_work, shot) {
      const m = media[shot.id];
      if (!m) return null;
      const blob = new Blob([readFileSync(m.file)]);
      files.set(blob, m.file);
      return { blob, path: m.onDisk ? m.file : null, still: m.still };
    },
    probe: async (m: ShotMedia) => (m.still ? { ...ffprobe(files.get(m.blob!)!), duration: 0 } : ffprobe(files.get(m.blob!)!)),
    writeMedia: (dir, rel, blob) => writeBlobAtomic(dir, rel, blob),
    context: defaultDraftContext,
    stopped,
    ...patch,
  };
}
