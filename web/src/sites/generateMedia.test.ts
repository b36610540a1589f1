// @vitest-environment node
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { type ApiSitesConfig, normalizeApiSitesConfig } from '@/shell/appConfig';
import { type ProviderSite, startProviderSite } from '../../../scripts/fakes/provider-site.mjs';
import { acquireSlot, openGateKeys } from './concurrencyGate';
import type { SiteState } from './siteState';
import {
  COMFY_WORKFLOW_GONE_TEXT,
  type ComfyRunOptions,
  MediaSiteError,
  checkVideoRequest,
  executeActiveImage,
  executeActiveVideo,
  executeQueryVideo,
  normAspectRatio,
  normImageSize,
  setComfyRunner,
  toMediaError,
} from './generateMedia';
import { type SiteRegistry, loadSiteRegistry } from './siteRegistry';
import { VIDEO_KEY, effectiveInputValues } from './siteInputs';
import { instantiateSite } from './compileSite';
import { buildSiteHost } from './siteHost';
import { TEXT_FACTORIES } from './textFactories';

const FIXTURES = path.resolve(__dirname, '../../../e2e/fixtures/sites');
const source = (name: string) => readFileSync(path.join(FIXTURES, name), 'utf8');
const record = (id: string, src: string) => ({ id, sourceKind: 'user' as const, source: src, sourceHash: createHash('sha256').update(src).digest('hex') });
const PNG = /^data:image\/png;base64,/;
const png = 'data:image/png;base64,AAAA';

let fake: ProviderSite;
let registry: SiteRegistry;
let config: ApiSitesConfig;
const hostDeps = { apiFetch: (u: string | URL | Request, init?: RequestInit) => fetch(u, init), logSink: () => {} };

beforeAll(async () => {
  fake = await startProviderSite();
});
afterAll(() => fake.stop());

beforeEach(async () => {
  fake.requests.length = 0;
  fake.setScenario({ fail: false, taskHeader: false, imageAs: 'b64' });
  config = normalizeApiSitesConfig({
    sites: {
      fakeimg: { enabled: true, publicInputValues: { baseUrl: fake.url } },
      fakevid: { enabled: true, publicInputValues: { baseUrl: fake.url } },
    },
    activeModels: { image: { siteId: 'fakeimg', modelName: 'img' }, video: { siteId: 'fakevid', modelName: 'clip' } },
  });
  registry = await loadSiteRegistry([record('fakeimg', source('fakeimg.ts')), record('fakevid', source('fakevid.ts'))], config);
  expect(registry.errors).toEqual([]);
  const vid = registry.sites.find((s) => s.id === 'fakevid')!;
  vid.secretValues = { apiKey: 'sk-main-1234567890' };
  vid.secretStatus = { apiKey: true };
});

const state = (): SiteState => ({ registry, config });
const image = (refs = 0) => ({
  prompt: 'a cat',
  size: '2K',
  aspectRatio: '9:16',
  referenceList: Array.from({ length: refs }, () => ({ type: 'image' as const, sourceType: 'base64', base64: png })),
});
const video = (over: Record<string, unknown> = {}) => ({ prompt: 'waves', duration: 5, resolution: '720p', aspectRatio: '9:16', ...over });

async function failure(p: Promise<unknown>): Promise<MediaSiteError> {
  const e = await p.then(
    () => null,
    (err: unknown) => err,
  );
  expect(e).toBeInstanceOf(MediaSiteError);
  return e as MediaSiteError;
}

describe('generation through a site', () => {
  it('an image answer, as b64 or as a url, reaches the caller as a list of data URIs', async () => {
    for (const imageAs of ['b64', 'url'] as const) {
      fake.setScenario({ imageAs });
      const out = await executeActiveImage({ imageConfig: image(), hostDeps, resolveState: state });
      expect(out).toHaveLength(1);
      expect(out[0]).toMatch(PNG);
    }
    const posts = fake.requests.filter((r) => r.method === 'POST');
    expect(posts).toHaveLength(2);
    expect(JSON.parse(posts[0]!.body)).toMatchObject({ model: 'img', prompt: 'a cat', size: '2K' });
  });

  it('a video task is polled to its end and the file arrives as a video data URI', async () => {
    const progress: string[] = [];
    const out = await executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state, onProgress: (p) => progress.push(p.phase) });
    expect(out).toMatch(/^data:video\/mp4;base64,/);
    expect(fake.requests.map((r) => `${r.method} ${r.path}`)).toEqual(['POST /v1/videos', 'GET /v1/videos/vid-1', 'GET /v1/videos/vid-1']);
    expect(progress).toContain('download');
  });

  it.each([
    ['two references to a text/singleImage model', () => executeActiveImage({ imageConfig: image(2), hostDeps, resolveState: state }), '模型 img 不支持「multiReference」模式（当前 2 张参考图）。'],
    ['a duration the model lacks', () => executeActiveVideo({ videoConfig: video({ duration: 7 }), hostDeps, resolveState: state }), '模型 clip 不支持 时长7s / 分辨率720p 组合。'],
    ['audio for a silent model', () => executeActiveVideo({ videoConfig: video({ audio: true }), hostDeps, resolveState: state }), '模型 clip 不支持音频。'],
    ['an undeclared model', () => executeActiveImage({ imageConfig: image(), modelRef: { siteId: 'fakeimg', modelName: 'nope' }, hostDeps, resolveState: state }), '站点未声明图片模型：nope'],
    ['a missing site', () => executeActiveVideo({ videoConfig: video(), modelRef: { siteId: 'gone', modelName: 'clip' }, hostDeps, resolveState: state }), '视频站点不存在或未启用：gone'],
    ['no state', () => executeActiveImage({ imageConfig: image(), hostDeps, resolveState: () => null }), 'API 站点尚未就绪，请稍后重试或在「API 设置」检查站点。'],
  ])('%s is refused before any request', async (_name, run, message) => {
    const e = await failure(run());
    expect(e.message).toBe(message);
    expect(e.sitePassthrough).toBe(false);
    expect(fake.requests).toHaveLength(0);
  });

  it('a blank required input names its label and sends nothing', async () => {
    config.sites.fakeimg!.publicInputValues.baseUrl = '  ';
    const e = await failure(executeActiveImage({ imageConfig: image(), hostDeps, resolveState: state }));
    expect(e.message).toBe('API 站点「Fake Image」未配置必填项（接口地址），请先在「API 设置」填写。');
    expect(fake.requests).toHaveLength(0);
  });

  it('a site failure passes through masked, marked and cut to 400 characters', async () => {
    fake.setScenario({ fail: true });
    const e = await failure(executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state }));
    expect(e.sitePassthrough).toBe(true);
    expect([e.siteId, e.modelName]).toEqual(['fakevid', 'clip']);
    expect(e.message).toContain('provider refused POST /v1/videos');
    expect(e.message).not.toContain('sk-main-1234567890');
    const cut = toMediaError(new Error('x'.repeat(600)), 'fakeimg', 'img') as MediaSiteError;
    expect([cut.message.length, cut.sitePassthrough]).toEqual([400, true]);
  });

  it('with key compatibility a video request carries the video key', async () => {
    config.sites.fakevid!.keyCompatibility = { enabled: true };
    registry.sites.find((s) => s.id === 'fakevid')!.secretValues = { apiKey: 'sk-main-1234567890', [VIDEO_KEY]: 'sk-video-0987654321' };
    await executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state });
    expect(fake.requests[0]!.headers.authorization).toBe('Bearer sk-video-0987654321');
    // A text binding of the same site keeps the main key.
    const entry = registry.sites.find((s) => s.id === 'fakevid')!;
    const context = { audit: { siteId: 'fakevid', siteName: 'Fake Video', modelType: 'text' as const, modelName: 'chat' } };
    const instance = await instantiateSite(entry.factory, {
      host: buildSiteHost(context, { textFactories: TEXT_FACTORIES }),
      overrides: effectiveInputValues(entry.vendor, config.sites.fakevid, 'text', entry.secretValues),
      context,
    });
    const text = (await instance.exports.textRequest({ modelName: 'chat' }, false, '')) as { apiKey: string };
    expect(text.apiKey).toBe('sk-main-1234567890');
  });

  it('an abort stays an abort', async () => {
    const stop = new AbortController();
    stop.abort();
    const e = await executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state, signal: stop.signal }).catch((err: Error) => err);
    expect((e as Error).name).toBe('AbortError');
  });

  it('a query without task id or query address is refused', async () => {
    const e = await failure(executeQueryVideo({ modelRef: { siteId: 'fakevid', modelName: 'clip' }, taskId: ' ', queryUrl: '', hostDeps, resolveState: state }));
    expect(e.message).toBe('缺少可查询的任务 ID。');
  });
});

describe('video capability check', () => {
  const quota = { modelName: 'q', mode: [['imageReference:9', 'audioReference:3']], audio: true, durationResolutionMap: [{ duration: [5], resolution: ['720p'] }] };
  const refs = (i: number, v: number, a: number) => [
    ...Array.from({ length: i }, () => ({ type: 'image' as const })),
    ...Array.from({ length: v }, () => ({ type: 'video' as const })),
    ...Array.from({ length: a }, () => ({ type: 'audio' as const })),
  ];
  it.each([
    [quota, refs(9, 0, 3), null],
    [quota, refs(0, 1, 0), '模型 q 的可用模式不接受当前参考素材组合（1 项）。'],
    [{ ...quota, mode: ['startEndRequired'] }, refs(1, 0, 0), '模型 q 的可用模式不接受当前参考素材组合（1 项）。'],
    [{ ...quota, mode: ['endFrameOptional'] }, refs(2, 0, 0), null],
  ])('%#', (model, referenceList, expected) => {
    expect(checkVideoRequest(model, { ...video(), referenceList })).toBe(expected);
  });
});

describe('concurrency gate', () => {
  it('the second caller waits for the first; an aborted waiter never starts', async () => {
    const order: string[] = [];
    const first = await acquireSlot('s:m', 1);
    const second = acquireSlot('s:m', 1).then((release) => (order.push('second'), release));
    const stop = new AbortController();
    const third = acquireSlot('s:m', 1, stop.signal);
    await Promise.resolve();
    expect(order).toEqual([]);
    stop.abort();
    await expect(third).rejects.toMatchObject({ name: 'AbortError' });
    first();
    first(); // a release acts once
    (await second)();
    expect(order).toEqual(['second']);
    expect(openGateKeys()).toEqual([]);
  });

  it('two video generations of a one-at-a-time model do not overlap at the provider', async () => {
    const [a, b] = await Promise.all([
      executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state }),
      executeActiveVideo({ videoConfig: video(), hostDeps, resolveState: state }),
    ]);
    expect([a, b].every((v) => v.startsWith('data:video/'))).toBe(true);
    // The second task is submitted only after the first one's last poll.
    const seen = fake.requests.map((r) => r.method);
    expect(seen).toEqual(['POST', 'GET', 'GET', 'POST', 'GET', 'GET']);
  });
});

describe('ComfyUI workflows', () => {
  const comfyRef = { siteId: '_comfyui', modelName: 'u07-omni-ref' };
  it('without the runner the workflow is reported gone', async () => {
    setComfyRunner(null);
    const e = await failure(executeActiveImage({ imageConfig: image(), modelRef: comfyRef, resolveState: state }));
    expect(e.message).toBe(COMFY_WORKFLOW_GONE_TEXT);
  });

  it('image references reach the workflow; a video workflow without output fails clearly', async () => {
    const seen: ComfyRunOptions[] = [];
    setComfyRunner(async (o) => (seen.push(o), o.kind === 'image' ? [png] : []));
    await expect(executeActiveImage({ imageConfig: image(1), modelRef: comfyRef, resolveState: state })).resolves.toEqual([png]);
    expect(seen[0]).toMatchObject({ workflowId: 'u17-omni-ref', values: { positivePrompt: 'a cat' }, mediaFiles: [{ type: 'image', dataUri: png }] });
    const e = await failure(executeActiveVideo({ videoConfig: video(), modelRef: comfyRef, resolveState: state }));
    expect(e.message).toBe('ComfyUI 没有返回视频产物。');
    expect(fake.requests).toHaveLength(0);
    setComfyRunner(null);
  });

  it('a cancelled job stays an abort; other runner failures become media errors with their text', async () => {
    const cancelled = Object.assign(new Error('已取消'), { name: 'ComfyUIError', kind: 'aborted' });
    for (const [thrown, abortFirst, expected] of [
      [cancelled, false, { name: 'AbortError' }],
      [new Error('network gone'), true, { name: 'AbortError' }],
      [new Error('没有可用的 ComfyUI 实例：请到「ComfyUI」设置页添加实例并确认已启用。'), false,
        { name: 'MediaSiteError', siteId: '_comfyui', modelName: 'u07-omni-ref', sitePassthrough: true, message: '没有可用的 ComfyUI 实例：请到「ComfyUI」设置页添加实例并确认已启用。' }],
    ] as const) {
      const ctl = new AbortController();
      setComfyRunner(async () => {
        if (abortFirst) ctl.abort();
        throw thrown;
      });
      const e = await executeActiveImage({ imageConfig: image(), modelRef: comfyRef, resolveState: state, signal: ctl.signal }).then(
        () => null,
        (err: unknown) => err,
      );
      expect(e).toMatchObject(expected);
    }
    setComfyRunner(null);
  });
});

it.each([
  [normImageSize, '2k', '2K'],
  [normImageSize, '8K', '2K'],
  [normAspectRatio, '16:9', '16:9'],
  [normAspectRatio, 'wide', '9:16'],
])('normalises %o(%s)', (fn, input, out) => expect(fn(input)).toBe(out));
