// Frames and durations of a shot's video through the real host and ffmpeg.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@/works/worksFixture';
import { captureTailFrame, captureVideoFrame, clampCaptureTime, probeVideoDuration, readBlobImageSize } from './index';

describe('video frames', () => {
  const w = useWorksHost();

  it('captures a still and a tail frame as PNG, probes the duration, and leaves no temporary file', async () => {
    await useProjectsStore().create('截帧');
    const project = useProjectsStore().current!;
    const key = '第1集/视频/镜001_1.mp4';
    const file = path.join(w.workDir('截帧'), 'assets', key);
    mkdirSync(path.dirname(file), { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=10', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', file]);
    expect(await probeVideoDuration(project, key)).toBeCloseTo(2, 1);
    const still = await captureVideoFrame(project, key, 1);
    expect(await readBlobImageSize(still)).toEqual({ width: 320, height: 180, format: 'png' });
    const tail = await captureTailFrame(project, key, Number.NaN, { targetLongEdge: 256 });
    expect(await readBlobImageSize(tail)).toMatchObject({ width: 256, format: 'png' });
    const tmp = path.join(w.workDir('截帧'), '.tmp', 'frame-capture');
    expect(existsSync(tmp) ? readdirSync(tmp) : []).toEqual([]);
    await expect(captureVideoFrame(project, '', 1)).rejects.toThrow('视频本地文件不存在，无法裁帧');
    await expect(probeVideoDuration(project, '第1集/视频/没有.mp4')).rejects.toThrow();
  });

  it.each([
    [9.99, 10, 9.8],
    [-1, 10, 0],
    [Number.NaN, undefined, 0],
    [3, 1, 0.96],
  ])('a capture at %d s of a %d s video is taken at %d s', (t, d, out) => {
    expect(clampCaptureTime(t, d)).toBeCloseTo(out, 5);
  });
});
