// The engine against the real host and the provider fake: stored versions,
// history eviction, rate-limit retries on a fake clock, refused answers and
// the run records every attempt leaves.
import { readFileSync, writeFileSync, existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { planOf, setPlanOf } from '@/records/workPlan';
import { liveRuns } from '@/media/runlog';
import { setStopFlag } from '@/shell/runFlags';
import { testClip } from '../../../../scripts/fakes/provider-site.mjs';
import { useEngineHost, SITE_KEY } from '@tests/support/fixtures/engineFixture';
import {
  COMIC_NO_VIDEO_TEXT,
  NO_IMAGE_CHANNEL_TEXT,
  RATE_LIMIT_WAIT_MS,
  badVideoTypeText,
  clampConcurrency,
  comicLineRefusal,
  engineEnv,
  setEngineEnv,
  generateAssetImage,
  generateShotGrid,
  generateShotVideo,
  isRateLimited,
  progressLabel,
  pushGridVersion,
  removeGridVersion,
  shotBadge,
  videoIdempotencyKey,
} from './index';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAAAJRU5ErkJggg=='.replace('AAAAAJ', 'AAAABJ'), 'base64');

describe('generation engine', () => {
  const h = useEngineHost();
  const posts = () => h.fake.requests.filter((r) => r.method === 'POST');

  it('a grid request answering three images stores three keys in order, the last as gridKey, and logs one success', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    // The style's text line goes into grid prompts even when its image is not sent to grids.
    work.generationStyle = { enabled: true, label: '水墨', prompt: '水墨晕染', referenceKey: '.global/styles/x.png', applyToAsset: true, applyToGrid: false };
    const tips: string[] = [];
    const r = await generateShotGrid(shot, work, { onTip: (t) => tips.push(t) }, { generateNum: 3 });
    expect(r).toEqual({ ok: true, imageCount: 3 });
    const keys = ['第1集/分镜图/镜001_1.png', '第1集/分镜图/镜001_2.png', '第1集/分镜图/镜001_3.png'];
    expect(shot.gridKeys).toEqual(keys);
    expect(shot.gridKey).toBe(keys[2]);
    expect(shot.gridStatus).toBe('done');
    expect(h.assetFiles(work)).toEqual(keys);
    expect(JSON.parse(posts()[0]!.body)).toMatchObject({ n: 3, prompt: '【全局画风】水墨晕染\n\n门口的全景', size: '1K' });
    expect(tips).toEqual(['生成分镜图...', '']);
    const rec = liveRuns[0]!;
    expect(rec).toMatchObject({ kind: 'grid', status: 'ok', outputKey: keys[2], siteId: 'fakeimg', params: { generateNum: 3 } });
    expect(rec.actual).toEqual({ width: 1, height: 1, matchesRequest: false });
    expect(rec).not.toHaveProperty('promptFull');
  });

  it('refusals come before any request', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    shot.gridPrompt = '【Grid 1】@林\n【Grid 2】@王\n【Grid 3】\n【Grid 4】';
    work.assets.push(h.asset('character', '林'));
    shot.characters = ['王'];
    expect(await generateShotGrid(shot, work)).toEqual({ ok: false, error: '未找到资产：@王，请检查资产名是否与资产库完全一致' });
    shot.gridPrompt = '【Grid 1】@林\n【Grid 2】\n【Grid 3】\n【Grid 4】';
    shot.content = '@林 推门';
    expect(await generateShotGrid(shot, work)).toEqual({ ok: false, error: '角色/场景参考图缺失：林，请先生成或上传资产图' });
    const many = Array.from({ length: 10 }, (_, i) => ({ ...h.asset(i % 2 ? 'scene' : 'character', `人${i}`), imageKey: 'x.png' }));
    work.assets.push(...many, { ...h.asset('prop', '灯'), imageKey: 'x.png' });
    shot.content = many.map((a) => `@${a.name}`).join(' ');
    shot.gridPrompt = `${shot.content}\n【Grid 1】\n【Grid 2】\n【Grid 3】\n【Grid 4】`;
    expect(await generateShotGrid(shot, work)).toEqual({ ok: false, error: '宫格最多支持 9 个角色/场景资产，当前为 10 个，请拆分镜头' });
    shot.gridStatus = 'pending';
    expect(await generateShotGrid(shot, work)).toEqual({ ok: false, error: '该镜分镜图正在生成中' });
    shot.gridStatus = 'idle';
    setStopFlag(true);
    expect(await generateShotGrid(shot, work)).toEqual({ ok: false, error: '已停止' });
    setStopFlag(false);
    expect(await generateShotGrid(shot, work, {}, { imageSiteId: 'gone', imageModelName: 'x' })).toEqual({ ok: false, error: NO_IMAGE_CHANNEL_TEXT });
    work.productType = 'comic';
    expect(await generateShotVideo(shot, work)).toEqual({ ok: false, error: COMIC_NO_VIDEO_TEXT });
    expect(posts()).toHaveLength(0);
  });

  it('a ninth grid version evicts the oldest and deletes its file unless the work still uses its key', async () => {
    for (const keepAs of [null, 'composedKey', 'asset'] as const) {
      const work = await h.work(`历史${keepAs ?? ''}`);
      const shot = work.shots[0]!;
      const keys = Array.from({ length: 9 }, (_, i) => `第1集/分镜图/镜001_${i + 1}.png`);
      for (const k of keys) {
        mkdirSync(path.dirname(h.assetPath(work, k)), { recursive: true });
        writeFileSync(h.assetPath(work, k), PNG);
      }
      shot.gridKeys = keys.slice(0, 8);
      shot.gridKey = keys[7]!;
      shot.referenceImageMetaByKey = { [keys[0]!]: { mode: 'composed_shotboard' } };
      if (keepAs === 'composedKey') shot.composedKey = keys[0];
      if (keepAs === 'asset') work.assets.push({ ...h.asset('prop', '剑'), imageKey: keys[0]! });
      const bumped: string[] = [];
      await pushGridVersion(work.id, shot, keys[8]!, (k) => bumped.push(k), work);
      expect(shot.gridKeys).toEqual(keys.slice(1));
      expect(shot.referenceImageMetaByKey).toEqual({});
      expect(existsSync(h.assetPath(work, keys[0]!))).toBe(keepAs !== null);
      expect(bumped).toEqual(keepAs ? [] : [keys[0]]);
    }
  });

  it('removing the current version makes its neighbour current; removing the last one empties the shot', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    Object.assign(shot, { gridKeys: ['a.png', 'b.png', 'c.png'], gridKey: 'b.png', gridStatus: 'done', gridErr: 'x', referenceImageMetaByKey: { 'c.png': { mode: 'first_frame_generated' } } });
    expect(removeGridVersion(shot, 'b.png')).toEqual({ keys: ['b.png'] });
    expect(shot).toMatchObject({ gridKeys: ['a.png', 'c.png'], gridKey: 'c.png', referenceImageMeta: { mode: 'first_frame_generated' }, gridErr: '' });
    expect(removeGridVersion(shot, 'zz.png')).toBeNull();
    removeGridVersion(shot, 'a.png');
    removeGridVersion(shot, 'c.png');
    expect(shot).toMatchObject({ gridKey: '', gridStatus: 'idle' });
    expect(shot).not.toHaveProperty('gridKeys');
  });

  it('an asset image rate-limited twice is tried three times 3 s apart; a 500 is tried once', async () => {
    const work = await h.work();
    const card = { ...h.asset('character', '林'), imagePrompt: '黑发青年，白衬衫' };
    work.assets.push(card);
    h.fake.setScenario({ rateLimit: 2 });
    await generateAssetImage(card, work);
    expect(posts()).toHaveLength(3);
    expect(h.sleeps).toEqual([RATE_LIMIT_WAIT_MS, RATE_LIMIT_WAIT_MS]);
    expect(card).toMatchObject({ status: 'done', imageKey: '资产/角色/林_1.png', imageKeys: ['资产/角色/林_1.png'] });
    expect(readFileSync(h.assetPath(work, card.imageKey)).subarray(0, 4)).toEqual(Buffer.from([137, 80, 78, 71]));
    expect(JSON.parse(posts()[2]!.body).prompt).toContain('黑发青年，白衬衫');

    h.fake.requests.length = 0;
    h.fake.setScenario({ fail: true });
    const e = await generateAssetImage(card, work).catch((x: Error) => x);
    expect((e as Error).message).toMatch(/^资产图生成请求失败: /);
    expect(posts()).toHaveLength(1);
    expect(card).toMatchObject({ status: 'error', imageKey: '资产/角色/林_1.png' });
    expect(liveRuns[0]).toMatchObject({ kind: 'asset', status: 'error', assetName: '林' });
  });

  it('an asset without prompt, and a product card of an e-commerce plan, are refused', async () => {
    const work = await h.work('电商', 'ecom');
    setPlanOf(work, { ...planOf(work), ecom: { products: [{ id: 'p1', name: '杯子', imageKeys: ['产品图/p1/杯子_1.png'] }] } });
    const cup = { ...h.asset('prop', '杯子'), imagePrompt: '白色马克杯', imageKey: '产品图/p1/杯子_1.png' };
    await expect(generateAssetImage(cup, work)).rejects.toThrow('该商品卡使用立项产品图，不能生成覆盖');
    await expect(generateAssetImage(h.asset('prop', '空'), work)).rejects.toThrow('该资产没有图片提示词或提示词字段');
  });

  it('a video answered as image/png is refused and writes nothing; a later success clears the failure marks', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    h.fake.setScenario({ videoAs: 'png' });
    const r = await generateShotVideo(shot, work);
    expect(r).toEqual({ ok: false, error: '视频生成完成但返回类型无效（image/png），未写入时间轴' });
    expect(badVideoTypeText('')).toBe('视频生成完成但返回类型无效（未知），未写入时间轴');
    expect(shot).toMatchObject({ status: 'error', videoKey: '' });
    expect(h.assetFiles(work)).toEqual([]);
    expect(liveRuns[0]).toMatchObject({ kind: 'video', status: 'error', stage: 'request' });

    // A later run that succeeds clears the failure mark, the image's earlier failure included.
    h.fake.setScenario({ videoAs: 'h264' });
    Object.assign(shot, { gridStatus: 'error', gridErr: 'Unable to read form data blob' });
    expect(await generateShotVideo(shot, work)).toEqual({ ok: true });
    expect(shot).toMatchObject({ status: 'done', err: '', gridStatus: 'idle', gridErr: '' });
    expect(shotBadge(shot)).toBeNull();
    // And a failed video no longer marks the shot once its image is made.
    Object.assign(shot, { status: 'error', err: '超时' });
    expect(await generateShotGrid(shot, work)).toMatchObject({ ok: true });
    expect(shot).toMatchObject({ gridStatus: 'done', status: 'idle', err: '' });
  });

  it('a video polled through a key-carrying query URL is stored; the record keeps the URL without the key', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    h.fake.setScenario({ videoAs: 'hevc', queryKey: true });
    const base = engineEnv();
    setEngineEnv({ ...base, appConfig: () => ({ ...base.appConfig(), videoTimelineToShotLabels: true }) });
    const r = await generateShotVideo(shot, work, {}, { source: 'batch', batchId: 'batch-k1' });
    expect(r).toEqual({ ok: true });
    expect(shot).toMatchObject({ status: 'done', videoKey: '第1集/视频/镜001_1.mp4', videoHist: [{ key: '第1集/视频/镜001_1.mp4' }] });
    expect(readFileSync(h.assetPath(work, shot.videoKey)).equals(testClip('hevc'))).toBe(true);
    const sent = JSON.parse(posts()[0]!.body);
    expect(sent.prompt).toContain('Shot 1：推近。Shot 2：拉远');
    const rec = liveRuns[0]!;
    expect(rec).toMatchObject({ status: 'ok', trigger: 'batch', batchId: 'batch-k1', remoteTaskId: expect.stringMatching(/^vid-\d+$/), params: { duration: 5, resolution: '720p' } });
    expect(rec.remoteQueryUrl).toContain(`/v1/videos/${rec.remoteTaskId}?key=`);
    expect(rec.remoteQueryUrl).not.toContain(SITE_KEY);
  });

  it('a request the provider never answers ends as "已停止" when the caller stops it', async () => {
    const work = await h.work();
    const shot = work.shots[0]!;
    h.fake.setScenario({ hang: true });
    const stop = new AbortController();
    const pending = generateShotGrid(shot, work, {}, {}, { signal: stop.signal });
    await new Promise((r) => setTimeout(r, 100));
    expect(shot.gridStatus).toBe('pending');
    stop.abort();
    expect(await pending).toEqual({ ok: false, error: '已停止' });
    expect(shot).toMatchObject({ gridStatus: 'error', gridErr: '已停止' });
    expect(liveRuns[0]).toMatchObject({ kind: 'grid', status: 'stopped', error: '已停止' });
  });

  it.each([
    ['a caller key is sanitised', { idempotencyKey: ' a b/c ', shotId: 's1' }, 'a-b-c'],
    ['a batch key names batch and shot', { batchId: 'batch-x', shotId: 'shot 1' }, 'palvo-batch-x-shot-1'],
  ])('idempotency: %s', (_l, o, key) => {
    expect(videoIdempotencyKey(o)).toBe(key);
  });

  it('small rules: random keys, concurrency values, rate-limit texts, progress labels, tool refusals', () => {
    expect(videoIdempotencyKey({ shotId: 's' })).toMatch(/^[0-9a-f]{32}$/);
    expect([clampConcurrency('7', 6), clampConcurrency(0, 6), clampConcurrency(99, 5), clampConcurrency(2.5, 5)]).toEqual([7, 6, 20, 5]);
    expect(['HTTP 429', 'status 429 from upstream', 'Rate-limit hit', 'Too Many Requests', '请求过于频繁', 'HTTP 500', 'id 4291'].map(isRateLimited)).toEqual([
      true, true, true, true, true, false, false,
    ]);
    expect([
      progressLabel({ phase: 'download' }),
      progressLabel({ phase: 'poll', progress: 42.6 } as never),
      progressLabel({ phase: 'poll', message: '排队中（第 3 位）' }),
      progressLabel({ phase: 'poll', message: 'queued' }),
    ]).toEqual(['正在下载…', '生成中 43%', '排队中（第 3 位）', '生成中…']);
    expect(comicLineRefusal('comic', 'batch_generate', { scope: 'all_media' })).toMatch(/^漫画产线不批量生成视频/);
    expect(comicLineRefusal('comic', 'batch_generate', 'x')).toBeUndefined();
    expect(comicLineRefusal('palvo', 'gen_shot_video')).toBeUndefined();
  });
});
