// The video upscale through a stand-in "oiovideo" site on the provider fake:
// the probed duration rounded, the source sent as the only reference, the
// result stored as a new version and recorded.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { liveRuns } from '@/media/runlog';
import { loadSiteRegistry } from '@/sites/siteRegistry';
import { engineEnv, setEngineEnv } from '@/media/engine';
import { useEngineHost } from '@tests/support/fixtures/engineFixture';
import { upscaleShot } from './index';

const SITE = `export const vendor = {
  id: 'oiovideo', version: '1.0.0', name: 'Upscale Stand-in', author: 'tests',
  inputs: [{ key: 'apiKey', label: 'API Key', type: 'password', required: true }, { key: 'baseUrl', label: '接口地址', type: 'url', required: true }],
  inputValues: { apiKey: '', baseUrl: '' },
  models: [{ name: '超分', modelName: 'video-upscale', type: 'video', mode: [['videoReference:1']], audio: false,
    durationResolutionMap: [{ duration: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], resolution: ['720p', '1080p', '2k', '4k'] }] }],
};
const base = () => String(vendor.inputValues.baseUrl).replace(/\\/+$/, '');
export const textRequest = () => null;
export const imageRequest = async () => [];
export const videoRequest = async (request) => {
  const res = await fetch(base() + '/v1/videos', {
    method: 'POST',
    headers: { 'content-type': 'application/json', authorization: 'Bearer ' + vendor.inputValues.apiKey },
    body: JSON.stringify({ seconds: request.duration, size: request.resolution, priority: request.priority ?? 0, refs: request.referenceList.map((r) => r.type) }),
  });
  const task = await res.json();
  const done = await pollTask(async () => {
    const s = await (await fetch(base() + '/v1/videos/' + task.id, { headers: { authorization: 'Bearer ' + vendor.inputValues.apiKey } })).json();
    return { completed: s.status === 'succeeded', url: s.video_url };
  }, 10);
  return urlToBase64(done.url);
};
`;

describe('video upscale', () => {
  const h = useEngineHost();

  it('a 7.6 s video asks for 8 s, and the upscaled clip becomes the newest version', async () => {
    const work = await h.work('超分');
    const shot = work.shots[0]!;
    shot.videoKey = '第1集/视频/镜001_1.mp4';
    const file = h.assetPath(work, shot.videoKey);
    mkdirSync(path.dirname(file), { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=10', '-t', '7.6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', file]);
    const config = { ...h.config, sites: { ...h.config.sites, oiovideo: { enabled: true, publicInputValues: { baseUrl: h.fake.url } } } };
    const registry = await loadSiteRegistry([{ id: 'oiovideo', sourceKind: 'user', source: SITE, sourceHash: createHash('sha256').update(SITE).digest('hex') }], config as never);
    registry.sites[0]!.secretValues = { apiKey: 'sk-upscale-0123' };
    registry.sites[0]!.secretStatus = { apiKey: true };
    const base = engineEnv();
    setEngineEnv({ ...base, resolveState: () => ({ registry, config: config as never }) });
    h.fake.setScenario({ videoAs: 'h264' });

    const key = await upscaleShot({ project: work, save: async () => true, toast: () => {} }, shot, { size: '2k', accelerate: true });
    expect(key).toBe('第1集/视频/镜001_2.mp4');
    expect(shot).toMatchObject({ videoKey: key, status: 'done', videoHist: [{ key: '第1集/视频/镜001_1.mp4' }, { key }] });
    expect(JSON.parse(h.fake.requests.find((r) => r.method === 'POST')!.body)).toEqual({ seconds: 8, size: '2k', priority: 1, refs: ['video'] });
    expect(liveRuns[0]).toMatchObject({ kind: 'video', siteId: 'oiovideo', modelName: 'video-upscale', status: 'ok', promptHead: '视频超分（源视频 8s → 2k · 加速）', params: { duration: 8, resolution: '2k', aspectRatio: '16:9' } });
  });

  it('refuses a shot without video and names the missing probe', async () => {
    const work = await h.work('超分二');
    const shot = work.shots[0]!;
    const ctx = { project: work, save: async () => true, toast: () => {} };
    await expect(upscaleShot(ctx, shot, { size: '1080p', accelerate: false })).rejects.toThrow('视频超分用 oiovideo 的 video-upscale：请先到「API 配置中心」配置 oiovideo 的 API 密钥');
    await expect(upscaleShot(ctx, shot, { size: '1080p', accelerate: false }, { batch: { batchId: 'upscale-1' } })).rejects.toThrow('本镜没有本地视频，先生成视频');
    const config = { ...h.config, sites: { ...h.config.sites, oiovideo: { enabled: true, publicInputValues: { baseUrl: h.fake.url } } } };
    const registry = await loadSiteRegistry([{ id: 'oiovideo', sourceKind: 'user', source: SITE, sourceHash: createHash('sha256').update(SITE).digest('hex') }], config as never);
    registry.sites[0]!.secretStatus = { apiKey: true };
    setEngineEnv({ ...engineEnv(), resolveState: () => ({ registry, config: config as never }) });
    await expect(upscaleShot(ctx, shot, { size: '1080p', accelerate: false })).rejects.toThrow('当前镜还没有视频：先生成视频，再点「视频超分」');
    shot.videoKey = '第1集/视频/没有.mp4';
    await expect(upscaleShot(ctx, shot, { size: '1080p', accelerate: false })).rejects.toThrow('还没读到视频真实时长：请先在预览里播放一次这段视频，再点「视频超分」');
    await expect(upscaleShot(ctx, shot, { size: '1080p', accelerate: false }, { batch: { batchId: 'upscale-1' } })).rejects.toThrow(/^读不到视频真实时长：/);
    expect(h.fake.requests).toHaveLength(0);
  });
});
