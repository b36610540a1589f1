// Frames and durations of a shot's video through the real host and ffmpeg, and
// the capture written into the next shot.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fetch as nodeFetch } from 'undici';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type ProviderSite, startProviderSite } from '../../../../scripts/fakes/provider-site.mjs';
import { setPluginFetch } from '@/net/apiFetch';
import { type Shot, emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { captureTailFrame, captureVideoFrame, clampCaptureTime, downloadRemoteVideo, nextShotOf, probeVideoDuration, writeFrameToShot } from './index';
import { readBlobImageSize } from '@/media/shotboard';

describe('video frames', () => {
  const w = useWorksHost();

  it('captures a still and a tail frame as PNG, probes the duration, and leaves no temporary file', async () => {
    await useProjectsStore().create('截帧');
    const work = useProjectsStore().current!;
    const key = '第1集/视频/镜001_1.mp4';
    const file = path.join(w.workDir('截帧'), 'assets', key);
    mkdirSync(path.dirname(file), { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=10', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', file]);
    expect(await probeVideoDuration(work, key)).toBeCloseTo(2, 1);
    const still = await captureVideoFrame(work, key, 1);
    expect(await readBlobImageSize(still)).toEqual({ width: 320, height: 180, format: 'png' });
    const tail = await captureTailFrame(work, key, Number.NaN, { targetLongEdge: 256 });
    expect(await readBlobImageSize(tail)).toMatchObject({ width: 256, format: 'png' });
    const tmp = path.join(w.workDir('截帧'), '.tmp', 'frame-capture');
    expect(existsSync(tmp) ? readdirSync(tmp) : []).toEqual([]);
    await expect(captureVideoFrame(work, '', 1)).rejects.toThrow('视频本地文件不存在，无法裁帧');
    await expect(probeVideoDuration(work, '第1集/视频/没有.mp4')).rejects.toThrow();
  });

  it.each([
    [9.99, 10, 9.8],
    [-1, 10, 0],
    [Number.NaN, undefined, 0],
    [3, 1, 0.96],
  ])('a capture at %d s of a %d s video is taken at %d s', (t, d, out) => {
    expect(clampCaptureTime(t, d)).toBeCloseTo(out, 5);
  });

  describe('remote videos and the next shot', () => {
    let fake: ProviderSite;
    beforeAll(async () => {
      fake = await startProviderSite();
      setPluginFetch(nodeFetch as unknown as typeof fetch);
    });
    afterAll(async () => {
      setPluginFetch(null);
      await fake.stop();
    });

    it('downloads a remote clip, and names a refused or empty answer', async () => {
      fake.setScenario({ videoAs: 'hevc' });
      const blob = await downloadRemoteVideo(`${fake.url}/files/v.mp4`);
      expect(blob.type).toBe('video/mp4');
      expect(new TextDecoder().decode(new Uint8Array(await blob.arrayBuffer()).slice(4, 8))).toBe('ftyp');
      fake.setScenario({ fail: true });
      await expect(downloadRemoteVideo(`${fake.url}/v1/missing`)).rejects.toThrow('远程视频下载失败 HTTP 500');
      fake.setScenario({ fail: false });
    });

    it('writes a captured frame as the next shot\'s grid version with the capture meta', async () => {
      await useProjectsStore().create('下一镜');
      const work = useProjectsStore().current!;
      work.shots.push(emptyShot(1, 'user'), emptyShot(2, 'user'));
      const [a, b] = work.shots as [Shot, Shot];
      expect(nextShotOf(work.shots, a.id)?.id).toBe(b.id);
      expect(nextShotOf(work.shots, b.id)).toBeNull();
      const png = new Blob([Buffer.from('89504e470d0a1a0a', 'hex')], { type: 'image/png' });
      const key = await writeFrameToShot(work, a, b, png);
      expect(b.gridKey).toBe(key);
      expect(b.gridKeys).toEqual([key]);
      expect(b.gridStatus).toBe('done');
      expect(b.referenceImageMeta).toMatchObject({ mode: 'tail_frame_capture', storyFrameScope: 'whole_image', sourceShotId: a.id, assetStripEnabled: false, imageKey: key });
      expect(existsSync(path.join(w.workDir('下一镜'), 'assets', key))).toBe(true);
    });
  });
});
