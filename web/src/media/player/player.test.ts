// The player and the reference manager over the real host, real ffmpeg-made
// clips and the provider fake: a remote-only shot is downloaded once and then
// played from its stored file, a frame goes into the next shot, the batch of
// tail frames writes every capturable pair, Esc closes the panel before the
// dialog, and anchors are removed by name.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { fetch as nodeFetch } from 'undici';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { type ProviderSite, startProviderSite } from '../../../../scripts/fakes/provider-site.mjs';
import { setPluginFetch } from '@/net/apiFetch';
import { tip } from '@/shell/controls/tip';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { type Shot, emptyAsset, emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import PlayerModal from './PlayerModal.vue';
import RefManageModal from './RefManageModal.vue';
import { clipLengthText, loadPlayerClips, measureClipLengths } from './playerClips';
import { until } from '@tests/support/host/testWait';

const global = { directives: { tip } };
const toasts = () => toastList.map((t) => t.msg);

describe('the episode player', () => {
  const w = useWorksHost();
  let fake: ProviderSite;
  beforeAll(async () => {
    fake = await startProviderSite();
    setPluginFetch(nodeFetch as unknown as typeof fetch);
  });
  afterAll(async () => {
    setPluginFetch(null);
    await fake.stop();
  });
  const mounted: Array<ReturnType<typeof mount>> = [];
  afterEach(() => mounted.splice(0).forEach((v) => v.unmount()));

  /** A work whose shots 1..n have stored 1 s clips where `withVideo` says so. */
  const work = async (name: string, withVideo: boolean[]) => {
    const store = useProjectsStore();
    await store.create(name);
    const p = store.current!;
    withVideo.forEach((has, i) => {
      const s = Object.assign(emptyShot(i + 1, 'user'), { id: `s${i + 1}`, epIndex: i + 1, duration: '1s' });
      if (has) {
        s.videoKey = `第1集/视频/镜00${i + 1}_1.mp4`;
        const file = path.join(w.workDir(name), 'assets', s.videoKey);
        mkdirSync(path.dirname(file), { recursive: true });
        execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=10', '-t', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', file]);
      }
      p.shots.push(s);
    });
    await store.persist();
    return { store, p };
  };
  const open = (props: Record<string, unknown> = {}) => {
    const view = mount(PlayerModal, { props: { startShotId: 's1', ...props }, attachTo: document.body, global });
    mounted.push(view);
    return view;
  };

  it('downloads a remote-only shot once, stores it as the shot video, then plays it from the stored file', async () => {
    const { store, p } = await work('远程', [false]);
    fake.setScenario({ videoAs: 'h264' });
    p.shots[0]!.videoUrl = `${fake.url}/files/remote.mp4`;
    p.shots[0]!.videoHist = [{ url: p.shots[0]!.videoUrl }];
    const download = vi.fn(async (url: string) => new Blob([await (await nodeFetch(url)).arrayBuffer()], { type: 'video/mp4' }));
    const first = await loadPlayerClips(p, { persist: () => store.persist(), download });
    expect(first).toHaveLength(1);
    expect(first[0]).toMatchObject({ canCaptureFrame: true, mediaKey: '第1集/视频/镜001_1.mp4' });
    expect(p.shots[0]).toMatchObject({ videoKey: '第1集/视频/镜001_1.mp4', videoUrl: '', videoHist: [{ key: '第1集/视频/镜001_1.mp4' }] });
    expect((await store.getProjectById(p.id))?.shots[0]?.videoKey).toBe('第1集/视频/镜001_1.mp4');
    const again = await loadPlayerClips(p, { persist: () => store.persist(), download });
    expect(download).toHaveBeenCalledTimes(1);
    expect(again[0]!.url).toBe(first[0]!.url);

    // A link that cannot be fetched plays as is and cannot be captured.
    p.shots.push(Object.assign(emptyShot(2, 'user'), { id: 's2', videoUrl: `${fake.url}/v1/gone` }));
    fake.setScenario({ fail: true });
    const mixed = await loadPlayerClips(p, { persist: () => store.persist() });
    fake.setScenario({ fail: false });
    expect(mixed[1]).toMatchObject({ canCaptureFrame: false, url: `${fake.url}/v1/gone`, captureUnavailableReason: '当前视频只有远程直链，未找到对应本地视频文件，暂不能裁帧：远程视频下载失败 HTTP 500' });
  });

  it("lists the clips' real lengths, never the script's durations", async () => {
    const { p, store } = await work('时长', [true, true]);
    for (const s of p.shots) s.duration = '5秒';
    await store.persist();
    const view = open();
    await until(() => view.findAll('.plm-dur').map((e) => e.text()).join() === '1秒,1秒', "the clips' lengths");
    // A clip that cannot be measured shows nothing rather than a length it does not have.
    const clips = await loadPlayerClips(p, { persist: () => store.persist() });
    await measureClipLengths(p, clips, { probe: async () => Promise.reject(new Error('no ffmpeg')) });
    expect(clips.map((c) => c.durationText)).toEqual(['', '']);
    expect([clipLengthText(2.96), clipLengthText(2.5), clipLengthText(NaN)]).toEqual(['3秒', '2.5秒', '']);
  });

  it('writes the current frame into the next shot and names the target on the button', async () => {
    const { p } = await work('裁帧', [true, false]);
    const view = open();
    await vi.waitFor(() => expect(view.find('[data-testid="player-subtitle"]').text()).toBe('共 1 镜 · 当前镜 #1 · 等待载入'));
    const button = view.find('.plm-capture-btn');
    expect(button.text()).toBe('裁帧到镜 #2');
    expect(button.attributes('aria-label')).toBe('截取当前视频帧，2x 高清放大后写入下一镜分镜图');
    await button.trigger('click');
    await vi.waitFor(() => expect(toasts()).toContain('已写入镜 #2 分镜图'), { timeout: 10_000 });
    const next = p.shots[1] as Shot;
    expect(next.gridKey).toBe('第1集/分镜图/镜002_1.png');
    expect(next.referenceImageMeta).toMatchObject({ mode: 'tail_frame_capture', storyFrameScope: 'whole_image', sourceShotId: 's1', assetStripEnabled: false });
  });

  it('the batch writes each capturable clip\'s tail frame into its next shot; Esc closes the panel first, then the player', async () => {
    const { p } = await work('批量', [true, true, false]);
    const view = open();
    await vi.waitFor(() => expect(view.findAll('.plm-item')).toHaveLength(2));
    expect(view.findAll('.plm-item .plm-no').map((e) => e.text())).toEqual(['镜 #1', '镜 #2']);
    await view.find('.plm-batch').trigger('click');
    const panel = view.find('[data-testid="batch-panel"]');
    expect(panel.find('.plm-summary').text()).toBe('可写入 2 张尾帧图');
    await panel.find('input[type="number"]').setValue(0);
    await panel.find('.plm-batch-run').trigger('click');
    await vi.waitFor(() => expect(view.find('.plm-result').text()).toBe('批量裁剪完成'), { timeout: 15_000 });
    expect(toasts()).toContain('已批量写入 2 张尾帧图');
    expect(p.shots.map((s) => (s.referenceImageMeta as { sourceShotId?: string } | undefined)?.sourceShotId)).toEqual([undefined, 's1', 's2']);

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(view.find('[data-testid="batch-panel"]').exists()).toBe(false);
    expect(view.emitted('close')).toBeUndefined();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(view.emitted('close')).toHaveLength(1);
  });

  it('says so when nothing can be played or batch-captured', async () => {
    await work('空', [false, false]);
    const view = open();
    await vi.waitFor(() => expect(view.find('[data-testid="player-subtitle"]').text()).toBe('暂无可播放视频'));
    await view.find('.plm-batch').trigger('click');
    expect(toasts()).toContain('当前没有已生成视频的分镜可批量裁帧');
  });
});

describe('the reference manager', () => {
  useWorksHost();
  const confirmNext = async () => {
    await vi.waitFor(() => expect(dialogSlot.value).not.toBeNull());
    dialogSlot.value!.resolve(true);
  };

  it('with anchors: removes the anchor of 林 but keeps 林小; a click on another asset explains', async () => {
    const store = useProjectsStore();
    await store.create('引用');
    const p = store.current!;
    const lin = Object.assign(emptyAsset('character', '林'), { id: 'lin' });
    const linx = Object.assign(emptyAsset('character', '林小'), { id: 'linx' });
    const ferry = Object.assign(emptyAsset('scene', '渡口'), { id: 'ferry' });
    p.assets.push(lin, linx, ferry);
    const shot = Object.assign(emptyShot(1, 'user'), { id: 's1', content: '@林 看向 @林小，远处是渡口', lowConfidence: true });
    p.shots.push(shot);
    await store.persist();
    const view = mount(RefManageModal, { props: { shot: p.shots[0]! }, attachTo: document.body, global });
    expect(view.find('.rfm-notice').exists()).toBe(true);
    expect(view.findAll('.rfm-card.locked').map((c) => c.attributes('data-asset-id'))).toEqual(['lin', 'linx']);
    await view.find('[data-asset-id="ferry"]').trigger('click');
    expect(toasts()).toContain('本镜已由视频提示词 @引用接管，请在视频提示词里写 @渡口 来添加');
    await view.find('[data-asset-id="lin"]').trigger('click');
    expect(dialogSlot.value?.message).toBe('移除「林」的引用？将从视频提示词中删除 @林，该资产不再被本镜引用。');
    await confirmNext();
    await vi.waitFor(() => expect(toasts()).toContain('已移除「林」的 @引用'));
    expect(p.shots[0]!.content).toBe('看向 @林小，远处是渡口');
    expect(p.shots[0]!.lowConfidence).toBe(false);
    expect(view.findAll('.rfm-card.on').map((c) => c.attributes('data-asset-id'))).toEqual(['linx']);
    view.unmount();
  });

  it('without anchors: a click toggles the asset in the shot\'s own list and saves', async () => {
    const store = useProjectsStore();
    await store.create('勾选');
    const p = store.current!;
    p.assets.push(Object.assign(emptyAsset('character', '阿远'), { id: 'a' }), Object.assign(emptyAsset('voice', '旁白'), { id: 'v' }));
    p.shots.push(Object.assign(emptyShot(1, 'user'), { id: 's1', content: '远景', refIds: ['a'] }));
    await store.persist();
    const view = mount(RefManageModal, { props: { shot: p.shots[0]! }, attachTo: document.body, global });
    expect(view.findAll('.rfm-group h3').map((e) => e.text())).toEqual(['角色', '音色']);
    await view.find('[data-asset-id="v"]').trigger('click');
    await view.find('[data-asset-id="a"]').trigger('click');
    await flushPromises();
    expect(p.shots[0]!.refIds).toEqual(['v']);
    await vi.waitFor(async () => expect((await store.getProjectById(p.id))?.shots[0]?.refIds).toEqual(['v']));
    view.unmount();
  });
});
