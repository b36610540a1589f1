// The workspace's tools over the real host and the real stores: the banner
// of a work whose disk copy could not be read, the model popover, the batch
// menu and dialog, the prefix/suffix editor and its presets, files dropped
// from the desktop, the image viewer and the cover rule after a version switch.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { getActivePinia } from 'pinia';
import { watch } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { useConfigStore } from '@/shell/configStore';
import { answerDialog, dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { reopenPage, useWorksHost } from '@tests/support/fixtures/worksFixture';
import { mediaWorkFolder } from '@/works/media/mediaFolder';
import { blobGet, blobSet } from '@/works/media/mediaStorage';
import { resetBatchStatesForTest, resetTaskRowsForTest, scopeKeyOf, batchState } from '@/media/runs';
import { NO_IMAGE_CHANNEL_TEXT } from '@/media/engine';
import { UPSCALE_SITE_MISSING_TEXT } from '@/media/runs';
import { installWorks } from '@/works/install';
import { setProjectsAccess } from '@/shell/projectsAccess';
import WorkspaceView from './WorkspaceView.vue';
import { MERGE_PAUSED_TEXT, MERGE_RUNNING_TEXT, pipelineMergeNotice } from './pipelineMerge';
import { setChatSessions } from './chatSessionsAccess';
import { useChatAgentStore } from '@/agent/loop/chatAgent';
import { createSessionState } from '@/agent/loop/sessionState';

const global = { directives: { tip } };
const toasts = () => toastList.map((t) => t.msg);
const lastToast = () => toastList[toastList.length - 1]?.msg;
const key = (k: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k }));

describe('workspace tools', () => {
  const w = useWorksHost();
  beforeEach(() => {
    useConfigStore().apply({ archiveRoot: path.dirname(w.works) });
    resetTaskRowsForTest();
    resetBatchStatesForTest();
  });
  const mounted: Array<ReturnType<typeof mount>> = [];
  const saves: Array<Promise<unknown>> = [];
  afterEach(async () => {
    mounted.splice(0).forEach((v) => v.unmount());
    await Promise.allSettled(saves.splice(0));
    if (dialogSlot.value) answerDialog(false);
    setProjectsAccess(null);
    document.body.innerHTML = '';
  });

  const open = async (count: number, name = '工具台') => {
    const store = useProjectsStore();
    await store.create(name);
    const p = store.current!;
    for (let i = 1; i <= count; i++) {
      const s = emptyShot(i, 'user');
      s.id = `s${i}`;
      s.epIndex = i;
      s.gridPrompt = `第${i}镜画面`;
      s.content = `0-2秒：第${i}镜`;
      p.shots.push(s);
    }
    await store.persist();
    await vi.waitFor(async () => expect(await mediaWorkFolder(p.id, false)).toBeTruthy());
    const persist = store.persist;
    store.persist = () => {
      const done = persist();
      saves.push(done);
      return done;
    };
    const view = mount(WorkspaceView, { attachTo: document.body, global });
    mounted.push(view);
    await vi.waitFor(() => expect(view.findAll('.wsc-card')).toHaveLength(count));
    return { store, view, p: store.current! };
  };

  it('warns over a stale work: retry names the outcome, unlocking asks first and frees saving once the disk copy is gone', async () => {
    let store = useProjectsStore();
    const id = await store.create('旧档');
    const file = path.join(w.workDir('旧档'), 'project.json');
    // Reading the work once leaves a cached copy in local storage; then the disk copy breaks.
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    writeFileSync(file, 'damaged');
    store = await reopenPage();
    expect(await store.open(id)).toBe(true);
    expect(store.isCurrentDiskStale()).toBe(true);
    const view = mount(WorkspaceView, { attachTo: document.body, global });
    mounted.push(view);
    await flushPromises();
    expect(view.find('.wsb').text()).toContain('存档没读出来，当前显示的是旧版本（分镜 / 资产可能不全），保存已锁定。磁盘最新数据没动，不要在这里改东西。');
    expect(view.findAll('.wsb b').map((b) => b.text())).toEqual(['旧版本', '不要在这里改东西']);

    await view.find('.wsb-retry').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('还是读不出来，稍后再点重试'));

    await view.find('.wsb-unlock').trigger('click');
    await vi.waitFor(() => expect(dialogSlot.value?.title).toBe('以旧版本为准并解锁？'));
    expect(dialogSlot.value).toMatchObject({
      message: '只有确认磁盘上的最新数据已经丢失、确实要以当前旧版本为准时，才点解锁。解锁后的第一次保存就会覆盖磁盘存档。',
      confirmText: '确认解锁',
    });
    answerDialog(false);
    await flushPromises();
    expect(store.isCurrentDiskStale()).toBe(true);

    rmSync(file);
    await view.find('.wsb-unlock').trigger('click');
    await vi.waitFor(() => expect(dialogSlot.value).not.toBeNull());
    answerDialog(true);
    await vi.waitFor(() => expect(view.find('.wsb').exists()).toBe(false));
    expect(store.isCurrentDiskStale()).toBe(false);
  });

  it('keeps output counts, compose size and concurrency from the model popover; Escape closes it', async () => {
    const { view } = await open(1);
    const config = useConfigStore();
    const save = vi.spyOn(config, 'save');
    await view.find('.ws-models-btn').trigger('click');
    const pop = () => view.find('.wmp');
    await pop().findAll('[aria-label="生图批数"] button')[2]!.trigger('click');
    await pop().findAll('[aria-label="视频批数"] button')[1]!.trigger('click');
    await pop().findAll('[aria-label="拼接尺寸"] button')[2]!.trigger('click');
    await pop().find('.wmp-grid-conc').setValue('25');
    await pop().find('.wmp-video-conc').setValue('0');
    await pop().find('.wmp-anchor').setValue(true);
    expect([localStorage.getItem('ws.imageGenerateCount'), localStorage.getItem('ws.videoGenerateCount')]).toEqual(['3', '2']);
    expect(config.cfg.apiSites.generationScopes).toMatchObject({
      grid: { composeTier: '4K', concurrency: 20 },
      video: { concurrency: 5, characterTextAnchor: true },
    });
    expect(pop().find('[aria-label="拼接尺寸"] .on').text()).toBe('4K');
    expect(pop().find('.wmp-refs').text()).toContain('资产图 0 张');
    // The scope fields are written to the configuration shortly after the last change.
    await vi.waitFor(() => expect(save).toHaveBeenCalledTimes(1));
    await save.mock.results[0]!.value;
    key('Escape');
    await flushPromises();
    expect(pop().exists()).toBe(false);
  });

  it('offers the batch kinds, counts the shots a choice takes, dispatches, and offers only stopping while busy', async () => {
    const { view, p } = await open(3);
    p.shots[0]!.gridKey = 'done.png';
    const menu = async () => {
      await view.find('.wbm-btn').trigger('click');
      return view.findAll('.wbm-menu button').map((b) => b.text());
    };
    expect(await menu()).toEqual(['批量生图', '批量拼接', '批量视频', '批量超分']);
    await view.find('.wbm-menu [data-kind="image"]').trigger('click');
    const dialog = () => view.find('.df-setup');
    await vi.waitFor(() => expect(dialog().exists()).toBe(true));
    const summary = () => dialog().find('.wbd-summary').text();
    expect(summary()).toBe('当前分集将执行 2 个任务，并发 6 个。');
    await dialog().find('input[value="range"]').setValue(true);
    await dialog().find('[aria-label="起始号"]').setValue('9');
    await dialog().find('[aria-label="结束号"]').setValue('2');
    // 9 is limited to 3, and the reversed bounds mean shots 2 and 3.
    expect(summary()).toBe('当前分集将执行 2 个任务，并发 6 个。');
    await dialog().find('input[value="all"]').setValue(true);
    expect(summary()).toBe('当前分集将执行 3 个任务，并发 6 个。');
    await dialog().find('.df-setup-head button').trigger('click');

    // No shot has a video: nothing to upscale, and the start stays off.
    await menu();
    await view.find('.wbm-menu [data-kind="upscale"]').trigger('click');
    await vi.waitFor(() => expect(dialog().exists()).toBe(true));
    expect(summary()).toBe('没有符合条件的分镜');
    expect(dialog().find('.wbd-start').attributes('disabled')).toBeDefined();
    expect(dialog().text()).toContain('有视频的分镜');
    await dialog().find('.df-setup-head button').trigger('click');

    // With no image model every shot fails in words; the batch still reports what it dispatched.
    await menu();
    await view.find('.wbm-menu [data-kind="image"]').trigger('click');
    await vi.waitFor(() => expect(dialog().exists()).toBe(true));
    await dialog().find('.wbd-start').trigger('click');
    await vi.waitFor(() => expect(toasts()).toContain('分镜图已派发 2/2'), { timeout: 8000 });
    // Refused before starting, the queued shots go back to idle and their rows say why.
    expect(p.shots.map((s) => s.gridStatus)).toEqual(['idle', 'idle', 'idle']);
    await view.find('.ws-tasks-btn').trigger('click');
    expect(view.findAll('.wtp-row[data-status="error"] .wtp-msg').map((m) => m.text())).toEqual([NO_IMAGE_CHANNEL_TEXT, NO_IMAGE_CHANNEL_TEXT]);
    await view.find('.ws-tasks-btn').trigger('click');

    const state = batchState(scopeKeyOf({ project: p, episodeId: p.currentEpisodeId || p.episodes?.[0]?.id }));
    Object.assign(state, { busy: true, done: 1, total: 4 });
    await flushPromises();
    expect(await menu()).toEqual(['停止生成']);
    expect(view.find('.wbm-note').text()).toBe('有批量任务进行中（1/4）');
    await view.find('.wbm-stop').trigger('click');
    expect(state.stopRequested).toBe(true);
    expect(lastToast()).toBe('已停止继续派发，已提交的任务会在后台完成');
  });

  it("an image batch on a work whose one-click pipeline makes images says that both merge: running or paused", async () => {
    const { view, p } = await open(1);
    const batch = async () => {
      await view.find('.wbm-btn').trigger('click');
      await view.find('.wbm-menu [data-kind="image"]').trigger('click');
      await vi.waitFor(() => expect(view.find('.df-setup').exists()).toBe(true));
      // One toast shows at a time: every one shown is recorded.
      const shown: string[] = [];
      const stop = watch(() => toastList.map((t) => t.msg), (now) => shown.push(...now.filter((m) => m !== shown.at(-1))), { flush: 'sync' });
      try {
        await view.find('.df-setup .wbd-start').trigger('click');
        await vi.waitFor(() => expect(shown).toContain('分镜图已派发 1/1'), { timeout: 8000 });
      } finally {
        stop();
      }
      return shown;
    };
    // The work's stored record, no conversation running its executor: paused.
    Object.assign(p, { pipelineMeta: { mode: 'import', stage: 'comic_page_images' } });
    expect((await batch())[0]).toBe(MERGE_PAUSED_TEXT);
    // A conversation on the work whose image executor runs: running. The chat store is read as its install registers it.
    const sessions = useChatAgentStore().sessions;
    setChatSessions(() => sessions.values());
    sessions.set('merge', { ...createSessionState('merge'), projectId: p.id, pipelineMeta: { mode: 'import', stage: 'comic_asset_images' }, generationExecutorActive: true } as never);
    try {
      expect((await batch())[0]).toBe(MERGE_RUNNING_TEXT);
    } finally {
      sessions.delete('merge');
      setChatSessions(null);
    }
  });

  it('the merge notice stays silent when the pipeline is off, in edit mode, in another stage, or on another work', () => {
    const work = (meta?: object) => ({ id: 'w1', ...(meta ? { pipelineMeta: meta } : {}) });
    const session = (projectId: string, meta: object | null, running = false) => ({ projectId, pipelineMeta: meta as never, generationExecutorActive: running });
    const page = { mode: 'import', stage: 'comic_page_images' };
    const cases: Array<[string, ReturnType<typeof work>, ReturnType<typeof session>[], string | null]> = [
      ['no record', work(), [], null],
      ['off', work({ ...page, mode: 'off' }), [], null],
      ['edit', work({ ...page, mode: 'edit' }), [], null],
      ['text stage', work({ mode: 'import', stage: 'comic_page_prompts' }), [], null],
      ["another work's executor", work(page), [session('w2', page, true)], MERGE_PAUSED_TEXT],
      ['conversation record wins over the stored one', work(page), [session('w1', { ...page, mode: 'edit' })], null],
      ['greenfield, running', work(), [session('w1', { mode: 'greenfield', stage: 'comic_asset_images' }, true)], MERGE_RUNNING_TEXT],
    ];
    for (const [name, w, sessions, want] of cases) expect(pipelineMergeNotice(w, sessions), name).toBe(want);
  });

  it('edits the prompt prefix and suffix with presets; Escape closes the preset editor before the affix editor', async () => {
    const { view } = await open(1);
    const config = useConfigStore();
    const editor = () => document.querySelector<HTMLElement>('.wae');
    await view.find('.wsp-affix-image').trigger('click');
    await vi.waitFor(() => expect(editor()).not.toBeNull());
    const area = (pos: string) => view.find(`#wae-${pos}`);
    await area('prefix').setValue('  电影质感，  ');

    // A preset needs a name and content, and a name unique per position ignoring case.
    const part = (pos: string) => view.find(`.wae-part[data-position="${pos}"]`);
    await part('prefix').find('.wae-add').trigger('click');
    const sub = () => view.find('.wap');
    await sub().find('.wap-content').setValue('');
    await sub().find('.wap-save').trigger('click');
    await vi.waitFor(() => expect(sub().find('.wap-error').text()).toBe('请填写预设名称'));
    await sub().find('.wap-name').setValue('Film');
    await sub().find('.wap-save').trigger('click');
    await vi.waitFor(() => expect(sub().find('.wap-error').text()).toBe('请填写预设内容'));
    await sub().find('.wap-content').setValue('真人电影写实，自然光');
    await sub().find('.wap-save').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('预设已保存'));
    const saved = config.cfg.promptAffixPresets.find((x) => x.name === 'Film')!;
    expect(saved).toMatchObject({ kind: 'image', position: 'prefix', content: '真人电影写实，自然光' });
    expect(saved.id).toMatch(/^prompt-affix-image-prefix-[0-9a-z]+-[0-9a-z]{6}$/);
    await part('prefix').find('.wae-add').trigger('click');
    await sub().find('.wap-name').setValue(' film ');
    await sub().find('.wap-content').setValue('别的');
    await sub().find('.wap-save').trigger('click');
    await vi.waitFor(() => expect(sub().find('.wap-error').text()).toBe('这个位置已有同名预设'));

    // Escape: the sub-editor first, then the editor.
    key('Escape');
    await flushPromises();
    expect([sub().exists(), !!editor()]).toEqual([false, true]);

    const use = part('prefix').findAll('.wae-use').find((b) => b.text().includes('Film'))!;
    await use.trigger('click');
    expect((area('prefix').element as HTMLTextAreaElement).value).toBe('真人电影写实，自然光');
    expect(lastToast()).toBe('已用「Film」替换当前前缀');
    await area('suffix').setValue(' 高清 ');
    await view.find('.wae-save').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('图片提示词前后缀已保存'));
    expect([config.cfg.imagePromptPrefix, config.cfg.imagePromptSuffix]).toEqual(['真人电影写实，自然光', '高清']);
    expect(editor()).toBeNull();

    // A failed save puts the old texts back.
    const save = vi.spyOn(config, 'save').mockRejectedValueOnce(new Error('磁盘已满'));
    await view.find('.wsp-affix-image').trigger('click');
    await vi.waitFor(() => expect(editor()).not.toBeNull());
    await view.find('.wae-clear').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('保存失败：磁盘已满'));
    expect([config.cfg.imagePromptPrefix, config.cfg.imagePromptSuffix]).toEqual(['真人电影写实，自然光', '高清']);
    save.mockRestore();
    key('Escape');
  });

  // The command-line host has no window and so no event plug-in: its listen
  // and unlisten are answered here, and a drop is delivered as the window's
  // event line would be. Everything after the event runs for real.
  let dropListening: Promise<void> = Promise.resolve();
  const fire = (event: string, payload: unknown) =>
    (w.fx.host as unknown as { onLine(line: string): void }).onLine(JSON.stringify({ event, payload }));
  beforeEach(() => {
    const host = w.fx.host;
    const invoke = host.invoke.bind(host);
    let listened!: () => void;
    dropListening = new Promise((r) => (listened = r));
    vi.spyOn(host, 'invoke').mockImplementation((command, args) => {
      if (command === 'plugin:event|listen') {
        if ((args as { event?: string }).event === 'orva://drag-drop') listened();
        return Promise.resolve(1);
      }
      if (command === 'plugin:event|unlisten') return Promise.resolve(null);
      return invoke(command, args);
    });
  });
  afterEach(() => vi.restoreAllMocks());

  it('takes a file dropped from the desktop on a card: refuses a text file, copies an image in as a new version', async () => {
    const { view, p } = await open(2);
    const card = view.find('.wsc-card[data-shot-id="s2"]').element;
    await dropListening;
    // No layout here: the point of the drop lands on the second card.
    const at = vi.spyOn(document, 'elementFromPoint').mockImplementation(() => card);
    try {
      const txt = path.join(w.fx.dir, 'notes.txt');
      const png = path.join(w.fx.dir, 'shot.png');
      writeFileSync(txt, 'notes');
      writeFileSync(png, Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
      fire('orva://drag-drop', { paths: [txt], position: { x: 300, y: 700 } });
      await vi.waitFor(() => expect(lastToast()).toBe('只收图片或视频'));
      fire('orva://drag-drop', { paths: [txt, png], position: { x: 300, y: 700 } });
      await vi.waitFor(() => expect(lastToast()).toBe('已设分镜图'));
      const s2 = p.shots[1]!;
      expect(at).toHaveBeenCalledWith(300, 700);
      expect(s2.gridKey).toMatch(/^第1集\/分镜图\/镜002_1\.png$/);
      expect(s2.referenceImageMeta).toMatchObject({ mode: 'manual_upload', storyFrameScope: 'whole_image' });
      expect([...new Uint8Array(await (await blobGet(p.id, s2.gridKey!))!.arrayBuffer())]).toEqual([137, 80, 78, 71, 13, 10, 26, 10]);
    } finally {
      at.mockRestore();
    }
  });

  it('opens the image viewer over the versions and deletes one there; a version switch hides the generating cover for 2 s', async () => {
    installWorks(getActivePinia()!);
    const { view, p } = await open(1);
    const s = p.shots[0]!;
    for (const k of ['a.png', 'b.png']) await blobSet(p.id, k, new Uint8Array([137, 80, 78, 71]));
    Object.assign(s, { gridKeys: ['a.png', 'b.png'], gridKey: 'b.png', gridStatus: 'done' });
    await vi.waitFor(() => expect(view.find('.wsv-zoom').exists()).toBe(true));
    await view.find('.wsv-zoom').trigger('click');
    await vi.waitFor(() => expect(view.find('.viewer').exists()).toBe(true));
    expect(view.find('.viewer-caption').text()).toBe('镜 1 · P2 · 2/2');
    await view.find('.viewer-btn.danger').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已删除该版本'));
    expect([s.gridKey, s.gridKeys]).toEqual(['a.png', ['a.png']]);
    expect(await blobGet(p.id, 'b.png')).toBeNull();
    key('Escape');
    await flushPromises();
    expect(view.find('.viewer').exists()).toBe(false);

    s.gridKeys = ['a.png', 'c.png'];
    s.gridStatus = 'pending';
    await flushPromises();
    expect(view.find('.ws-right .wsv-busy').text()).toBe('正在生成图片…');
    vi.useFakeTimers();
    try {
      await view.find('button[aria-label="图片 P2"]').trigger('click');
      expect(view.find('.ws-right .wsv-busy').exists()).toBe(false);
      vi.advanceTimersByTime(2000);
      await flushPromises();
      expect(view.find('.ws-right .wsv-busy').exists()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the first-frame mark and badge, clears the mode from the card menu and toggles the time-line switch', async () => {
    const { view, p } = await open(2);
    p.shots[0]!.endFrameFromNext = true;
    await flushPromises();
    expect(view.find('.wsc-card[data-shot-id="s1"] .wsc-first').text()).toBe('首帧');
    expect(view.find('.wsv-endframe').text()).toBe('尾帧·镜2');
    await view.find('.wsc-card[data-shot-id="s1"]').trigger('contextmenu', { clientX: 5000, clientY: 5000 });
    expect(view.find('.wsm-first').text()).toBe('取消设为首帧');
    await view.find('.wsm-first').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已取消「设为首帧」，本镜恢复普通出片'));
    expect(p.shots[0]!.endFrameFromNext).toBe(false);

    const config = useConfigStore();
    expect(config.cfg.videoTimelineToShotLabels).toBe(false);
    await view.find('.wsp-timeline').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已开启：视频提示词时间轴将替换为 Shot 1/Shot 2…'));
    expect(config.cfg.videoTimelineToShotLabels).toBe(true);
    await view.find('.wsp-timeline').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已关闭：视频提示词按原文发送'));
  });

  it('captures the current frame into the next shot with ffmpeg; refuses a link-only video and the last shot', async () => {
    const { view, p } = await open(2);
    const folder = (await mediaWorkFolder(p.id, false))!;
    mkdirSync(path.join(folder, 'assets', 'v'), { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x90:rate=10', '-pix_fmt', 'yuv420p', path.join(folder, 'assets', 'v', 'clip.mp4')]);
    const [s1, s2] = p.shots;
    Object.assign(s1!, { videoUrl: 'https://example.invalid/clip.mp4', status: 'done' });
    await vi.waitFor(() => expect(view.find('.wsv-capture').exists()).toBe(true));
    await view.find('.wsv-capture').trigger('click');
    expect(lastToast()).toBe('本镜视频没有本地文件（只有直链），无法截帧');

    Object.assign(s1!, { videoUrl: '', videoKey: 'v/clip.mp4' });
    // The stored video's address replaces the link once it is resolved.
    await vi.waitFor(() => expect(view.find('.wsv-video').attributes('src') ?? '').toMatch(/^(?!https:\/\/example).*clip\.mp4/));
    await view.find('.wsv-capture').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已把当前帧写入下一镜（镜 #2）首帧图'), { timeout: 8000 });
    expect(s2!.gridKey).toMatch(/^第1集\/分镜图\/镜002_1\.png$/);
    expect(s2!.referenceImageMeta).toMatchObject({ mode: 'tail_frame_capture', storyFrameScope: 'whole_image', sourceShotId: 's1', assetStripEnabled: false });
    const png = new Uint8Array(await (await blobGet(p.id, s2!.gridKey!))!.arrayBuffer());
    expect([...png.slice(1, 4)]).toEqual([80, 78, 71]);
    expect(existsSync(path.join(folder, '.tmp', 'frame-capture')) ? readdirSync(path.join(folder, '.tmp', 'frame-capture')) : []).toEqual([]);

    Object.assign(s2!, { videoKey: 'v/clip.mp4', status: 'done' });
    await view.find('.wsc-card[data-shot-id="s2"]').trigger('click');
    await vi.waitFor(() => expect(view.find('.ws-shot[data-shot="s2"] .wsv-capture').exists()).toBe(true));
    await view.find('.wsv-capture').trigger('click');
    expect(lastToast()).toBe('本镜是最后一镜，没有下一镜可写入');
  });

  it('lists shots generating elsewhere as tasks and keeps the preview panes folded', async () => {
    const { view, p } = await open(2);
    p.shots[1]!.status = 'pending';
    await flushPromises();
    expect(view.find('.ws-running').text()).toBe('1');
    await view.find('.ws-tasks-btn').trigger('click');
    expect(view.findAll('.wtp-row').map((r) => r.findAll('span').map((x) => x.text()).join(' '))).toEqual(['#2 生成中 后台生成中']);
    await view.find('.wsv-fold-image').trigger('click');
    expect(view.find('.ws-right .wsv-stage').isVisible()).toBe(false);
    expect(localStorage.getItem('ws.imgPreviewCollapsed')).toBe('1');
  });

  it('puts the reference row under the video prompt, the manager in its dialog and the decoder canvas over the video', async () => {
    const { view, p } = await open(2);
    p.shots[0]!.videoUrl = 'http://127.0.0.1:9/clip.mp4';
    await flushPromises();
    // The row sits inside the video prompt block and lists an upload once stored and saved.
    const row = view.find('.wsp-video .vrr');
    expect(row.find('.vrr-hint').text()).toBe('本镜暂无参考素材，可使用分镜图、@资产名，或上传 / 拖入 / 粘贴素材。');
    const input = row.find('input[type="file"]');
    const png = new File([Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')], 'ref.png', { type: 'image/png' });
    Object.defineProperty(input.element, 'files', { value: [png], configurable: true });
    await input.trigger('change');
    await vi.waitFor(() => expect(lastToast()).toBe('已添加参考：图×1'));
    await vi.waitFor(() => expect(view.findAll('.wsp-video .vrr-chip').map((c) => c.find('.vrr-kind').text())).toEqual(['图1']));
    const refKey = p.shots[0]!.videoRefKeys![0]!;
    expect(refKey).toMatch(/^videoimage_s1_[0-9a-z]{8}$/);
    expect(await blobGet(p.id, refKey)).toBeTruthy();
    // "管理本镜引用资产" opens the reference manager dialog; Esc closes it.
    await view.find('.sa-manage').trigger('click');
    expect(view.find('[data-testid="ref-manage"] .modal-title').text()).toBe('镜头 #1 · 资产引用');
    key('Escape');
    await vi.waitFor(() => expect(view.find('[data-testid="ref-manage"]').exists()).toBe(false));
    // The software decoder's canvas lies over the preview video, hidden while the video shows natively.
    const canvas = view.find('.wvp-stage canvas.ws-hevc');
    expect(canvas.exists()).toBe(true);
    expect((canvas.element as HTMLCanvasElement).style.display).toBe('none');
  });

  it('lays out a comic: pages, no video, the comic batch kinds and card menu', async () => {
    const store = useProjectsStore();
    await store.create('漫画页', false, 'comic');
    const p = store.current!;
    const s = emptyShot(1, 'user');
    s.epIndex = 1;
    s.gridPrompt = '第一页';
    p.shots.push(s);
    await store.persist();
    const view = mount(WorkspaceView, { attachTo: document.body, global });
    mounted.push(view);
    // Pages are the comic page cards; the page's assets and history use the comic panels.
    await vi.waitFor(() => expect(view.findAll('.cpg-card:not(.cpg-add)')).toHaveLength(1));
    expect(view.find('.cpg-card .cpg-foot').text()).toBe('页 1未生成');
    expect(view.find('.ws-left').text()).toContain('本页引用资产');
    expect(view.find('.ws-right').text()).toContain('本页还没有生成记录。');
    expect(view.find('.ws-view').classes()).toContain('is-comic');
    expect(view.find('.wsp-image h4').text()).toBe('画面提示词（整页）');
    expect(view.find('.wsp-image .wsp-count').text()).toBe('3 / 20000');
    expect(view.find('.wsp-gen-image').text()).toBe('生成画面');
    expect([view.find('.wsp-video').exists(), view.find('.wvp').exists(), view.find('.ws-player').exists()]).toEqual([false, false, false]);
    await view.find('.wbm-btn').trigger('click');
    expect(view.findAll('.wbm-menu button').map((b) => b.text())).toEqual(['批量生成画面', '批量拼接']);
    await view.find('.cpg-card').trigger('contextmenu', { clientX: 10, clientY: 10 });
    expect(view.findAll('.ws-menu button').map((b) => b.text())).toEqual(['本地上传', '打开文件夹', '在后面插入一页', '删除']);
    await view.find('.ws-comic-models').trigger('click');
    await vi.waitFor(() => expect(document.querySelector('.cms .modal-title')?.textContent).toBe('模型设置'));
  });

  it('reorders comic pages by a long press on the page strip and saves once', async () => {
    const store = useProjectsStore();
    await store.create('漫画排序', false, 'comic');
    const p = store.current!;
    for (const n of [1, 2]) {
      const s = emptyShot(n, 'user');
      s.id = `c${n}`;
      s.epIndex = n;
      p.shots.push(s);
    }
    await store.persist();
    const view = mount(WorkspaceView, { attachTo: document.body, global });
    mounted.push(view);
    const pages = () => view.findAll('.cpg-card[data-shot-id]');
    await vi.waitFor(() => expect(pages()).toHaveLength(2));
    pages().forEach((c, i) => {
      c.element.getBoundingClientRect = () => ({ left: i * 130, right: i * 130 + 118, width: 118, top: 0, bottom: 160, height: 160, x: i * 130, y: 0, toJSON: () => ({}) });
    });
    const persist = vi.spyOn(store, 'persist');
    vi.useFakeTimers();
    try {
      const second = view.find('.cpg-card[data-shot-id="c2"]');
      await second.trigger('pointerdown', { button: 0, clientX: 190, clientY: 50, pointerId: 1 });
      vi.advanceTimersByTime(240);
      await second.trigger('pointermove', { clientX: 10, clientY: 50, pointerId: 1 });
      expect(pages().map((c) => c.attributes('data-shot-id'))).toEqual(['c2', 'c1']);
      await second.trigger('pointerup', { pointerId: 1 });
      await second.trigger('click');
    } finally {
      vi.useRealTimers();
    }
    await vi.waitFor(() => expect(lastToast()).toBe('已调整页顺序，派生文档将同步更新'));
    expect(persist).toHaveBeenCalledTimes(1);
    expect(p.shots.map((s) => [s.id, s.epIndex])).toEqual([
      ['c2', 1],
      ['c1', 2],
    ]);
    // The click that ended the drag did not select the moved page.
    expect(view.find('.ws-shot').attributes('data-shot')).toBe('c1');
  });

  it('refuses an upscale without the upscale site and opens the settings; compose waits for asset images', async () => {
    const { view } = await open(1);
    expect(view.find('.wsp-compose').attributes('disabled')).toBeDefined();
    expect(view.find('.wsp-compose').element.parentElement!.getAttribute('aria-label')).toBe('本镜没有可用资产图');
    await view.find('.wsp-upscale').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe(UPSCALE_SITE_MISSING_TEXT));
    expect(view.emitted('settings')).toHaveLength(1);
  });
});
