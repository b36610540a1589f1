// The workspace over the real host and the real projects store: dragging a
// card reorders and saves once, adding a shot numbers it, the arrow keys move
// between shots except at the ends or while a dialog is open, and choosing a
// version sets the current image.
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { useConfigStore } from '@/shell/configStore';
import { pushEscHandler, removeEscHandler } from '@/shell/escStack';
import { toastList } from '@/shell/toasts';
import { emptyShot, type Shot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { mediaWorkFolder } from '@/works/media/mediaFolder';
import WorkspaceView from './WorkspaceView.vue';
import { clipboardFileName, pickShotMedia } from './shotUploads';
import { resetTaskRowsForTest, scopeKeyOf, setTaskRow } from '@/media/runs';

const global = { directives: { tip } };
const lastToast = () => toastList[toastList.length - 1]?.msg;

describe('the workspace', () => {
  const w = useWorksHost();
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  const mounted: Array<ReturnType<typeof mount>> = [];
  // Saves the view started and did not await: they finish before the next test resets the host.
  const saves: Array<Promise<unknown>> = [];
  afterEach(async () => {
    mounted.splice(0).forEach((v) => v.unmount());
    await Promise.allSettled(saves.splice(0));
    document.body.innerHTML = '';
  });

  const open = async (count: number) => {
    const store = useProjectsStore();
    await store.create('工作台');
    const p = store.current!;
    for (let i = 1; i <= count; i++) {
      const s = emptyShot(i, 'user');
      s.id = `s${i}`;
      s.epIndex = i;
      s.gridPrompt = `第${i}镜`;
      p.shots.push(s);
    }
    await store.persist();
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
  const cardIds = (view: ReturnType<typeof mount>) => view.findAll('.wsc-card').map((c) => c.attributes('data-shot-id'));
  const shownShot = (view: ReturnType<typeof mount>) => view.find('.ws-shot').attributes('data-shot');

  it('drags the third card before the first: renumbers the episode and saves once', async () => {
    const { store, view, p } = await open(3);
    // Cards laid out left to right, 150 px apart.
    view.findAll('.wsc-card').forEach((c, i) => {
      c.element.getBoundingClientRect = () => ({ left: i * 150, right: i * 150 + 140, width: 140, top: 0, bottom: 100, height: 100, x: i * 150, y: 0, toJSON: () => ({}) });
    });
    const persist = vi.spyOn(store, 'persist');
    vi.useFakeTimers();
    try {
      const third = view.find('.wsc-card[data-shot-id="s3"]');
      await third.trigger('pointerdown', { button: 0, clientX: 370, clientY: 50, pointerId: 1 });
      vi.advanceTimersByTime(240);
      await third.trigger('pointermove', { clientX: 20, clientY: 50, pointerId: 1 });
      expect(cardIds(view)).toEqual(['s3', 's1', 's2']);
      await third.trigger('pointerup', { pointerId: 1 });
      // The click that follows the drag does not select.
      await third.trigger('click');
    } finally {
      vi.useRealTimers();
    }
    await vi.waitFor(() => expect(lastToast()).toBe('已调整镜顺序，派生文档将同步更新'));
    expect(persist).toHaveBeenCalledTimes(1);
    expect(p.shots.map((s) => [s.id, s.epIndex, s.index])).toEqual([
      ['s3', 1, 1],
      ['s1', 2, 2],
      ['s2', 3, 3],
    ]);
    expect(shownShot(view)).toBe('s1');
    expect(lastToast()).toBe('已调整镜顺序，派生文档将同步更新');
    const saved = await store.getProjectById(p.id);
    expect(saved?.shots.map((s) => s.id)).toEqual(['s3', 's1', 's2']);
  });

  it('typing changes only the editor; the shot takes the text when typing pauses, or at once on a switch', async () => {
    const { view, p } = await open(2);
    const editor = view.findAllComponents({ name: 'AssetMentionTextarea' })[1]!;
    vi.useFakeTimers();
    try {
      editor.vm.$emit('update:modelValue', '推近');
      editor.vm.$emit('update:modelValue', '推近，拉远');
      expect(p.shots[0]!.content).toBe('');
      vi.advanceTimersByTime(120);
      expect(p.shots[0]!.content).toBe('推近，拉远');
      editor.vm.$emit('update:modelValue', '推近，拉远，定格');
    } finally {
      vi.useRealTimers();
    }
    // A switch to another shot takes the last text first.
    await view.find('.wsc-card[data-shot-id="s2"]').trigger('click');
    expect(p.shots[0]!.content).toBe('推近，拉远，定格');
  });

  it('a short press that moves more than 8 px is no drag', async () => {
    const { store, view } = await open(2);
    const persist = vi.spyOn(store, 'persist');
    vi.useFakeTimers();
    try {
      const second = view.find('.wsc-card[data-shot-id="s2"]');
      await second.trigger('pointerdown', { button: 0, clientX: 200, clientY: 50, pointerId: 1 });
      await second.trigger('pointermove', { clientX: 220, clientY: 50, pointerId: 1 });
      vi.advanceTimersByTime(300);
      await second.trigger('pointerup', { pointerId: 1 });
    } finally {
      vi.useRealTimers();
    }
    expect(cardIds(view)).toEqual(['s1', 's2']);
    expect(persist).not.toHaveBeenCalled();
  });

  it('moves with the arrows, not past the ends, not while a dialog holds Escape or a field has the focus', async () => {
    const { view } = await open(2);
    const press = async (key: string, target: EventTarget = window) => {
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
      await flushPromises();
    };
    await press('ArrowLeft');
    expect(shownShot(view)).toBe('s1');
    await press('ArrowRight');
    expect(shownShot(view)).toBe('s2');
    await press('ArrowRight');
    expect(shownShot(view)).toBe('s2');
    const dialog = () => undefined;
    pushEscHandler(dialog);
    await press('ArrowLeft');
    expect(shownShot(view)).toBe('s2');
    removeEscHandler(dialog);
    const field = document.createElement('input');
    document.body.append(field);
    await press('ArrowLeft', field);
    expect(shownShot(view)).toBe('s2');
    await press('ArrowLeft');
    expect(shownShot(view)).toBe('s1');
  });

  it('adds a shot at the end and selects it; inserts one after a card from its menu', async () => {
    const { view, p } = await open(2);
    await view.find('.wsc-add').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已增加分镜 镜3'));
    expect(p.shots.map((s) => s.epIndex)).toEqual([1, 2, 3]);
    expect(shownShot(view)).toBe(p.shots[2]!.id);
    expect(lastToast()).toBe('已增加分镜 镜3');
    await view.find('.wsc-card[data-shot-id="s1"]').trigger('contextmenu', { clientX: 10, clientY: 10 });
    await view.find('.ws-menu .wsm-insert').trigger('click');
    await vi.waitFor(() => expect(p.shots).toHaveLength(4));
    expect(p.shots.map((s) => s.id).slice(0, 1)).toEqual(['s1']);
    expect(p.shots[1]!.id).not.toBe('s2');
    expect(p.shots.map((s) => s.epIndex)).toEqual([1, 2, 3, 4]);
    expect(p.shots[2]!.id).toBe('s2');
  });

  it('lists the episode\'s tasks in the task panel; a row selects its shot and Escape closes it', async () => {
    resetTaskRowsForTest();
    const { view, p } = await open(2);
    const scope = scopeKeyOf({ project: p, episodeId: p.currentEpisodeId || p.episodes?.[0]?.id });
    setTaskRow(scope, { shotId: 's2', no: 2, kind: 'image', status: 'error', message: 'provider refused' });
    setTaskRow(scope, { shotId: 's1', no: 1, kind: 'video', status: 'running', message: '提交中' });
    await flushPromises();
    expect(view.find('.ws-running').text()).toBe('1');
    await view.find('.ws-tasks-btn').trigger('click');
    const rows = () => view.findAll('.wtp-row').map((r) => r.findAll('span').map((x) => x.text()).join(' '));
    expect(rows()).toEqual(['#2 失败 provider refused', '#1 生成中 提交中']);
    await view.find('.wtp-row[data-status="error"]').trigger('click');
    expect(shownShot(view)).toBe('s2');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(view.find('.wtp').exists()).toBe(false);
    resetTaskRowsForTest();
  });

  it('shows the image versions and switches the current one', async () => {
    const { view, p } = await open(1);
    const s = p.shots[0]!;
    s.gridKeys = ['a.png', 'b.png'];
    s.gridKey = 'b.png';
    s.gridStatus = 'error';
    s.referenceImageMetaByKey = { 'a.png': { mode: 'manual_upload', imageKey: 'a.png' } };
    await flushPromises();
    expect(view.findAll('.wsv-history .mh-label').map((l) => l.text())).toEqual(['P1', 'P2']);
    await view.find('button[aria-label="图片 P1"]').trigger('click');
    expect([s.gridKey, s.gridStatus]).toEqual(['a.png', 'done']);
    expect(s.referenceImageMeta).toEqual({ mode: 'manual_upload', imageKey: 'a.png' });
    await view.find('button[aria-label="下一版图片"]').trigger('click');
    expect(s.gridKey).toBe('b.png');
  });

  it('takes a dropped image as a new version, refuses a text file, and pastes a clipboard JPEG', async () => {
    const { view, p } = await open(2);
    // The works list that names the work's folder is written after the record.
    await vi.waitFor(async () => expect(await mediaWorkFolder(p.id, false)).toBeTruthy());
    const s2 = p.shots[1]!;
    const drop = (files: File[]) => view.find('.wsc-card[data-shot-id="s2"]').trigger('drop', { dataTransfer: { files } });
    await drop([new File(['notes'], 'notes.txt', { type: 'text/plain' })]);
    expect(lastToast()).toBe('只收图片或视频');
    expect(s2.gridKey).toBe('');

    await drop([new File(['notes'], 'notes.txt', { type: 'text/plain' }), new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' })]);
    await vi.waitFor(() => expect(lastToast()).toBe('已设分镜图'));
    expect(s2.gridKey).toMatch(/^第1集\/分镜图\/镜002_1\.png$/);
    expect(s2.referenceImageMeta).toMatchObject({ mode: 'manual_upload', storyFrameScope: 'whole_image' });
    expect((await useProjectsStore().getProjectById(p.id))?.shots[1]?.gridKey).toBe(s2.gridKey);

    const jpeg = new Blob([new Uint8Array([255, 216, 255])], { type: 'image/jpeg' });
    const read = vi.fn(async () => [{ types: ['text/plain', 'image/jpeg'], getType: async () => jpeg }]);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { read } });
    try {
      await view.find('.wsc-card[data-shot-id="s1"]').trigger('click');
      await view.find('.wsp-paste').trigger('click');
      await vi.waitFor(() => expect(p.shots[0]!.gridKey).toMatch(/\.jpg$/));
      read.mockRejectedValueOnce(new Error('denied'));
      await view.find('.wsp-paste').trigger('click');
      await vi.waitFor(() => expect(lastToast()).toBe('没从剪贴板读到图片（可能没给剪贴板权限）'));
      const before = p.shots[0]!.gridKey;
      read.mockResolvedValueOnce([{ types: ['text/plain'], getType: async () => new Blob(['hi']) }]);
      await view.find('.wsp-paste').trigger('click');
      await vi.waitFor(() => expect(lastToast()).toBe('剪贴板里没有图片'));
      expect(p.shots[0]!.gridKey).toBe(before);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('deleting media', () => {
  const w = useWorksHost();
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  afterEach(() => {
    document.body.innerHTML = '';
  });

  // A saved work with one shot whose files `keys` are stored, the shot then
  // given `fields`, and the workspace mounted over it.
  const open = async (name: string, keys: string[], fields: Partial<Shot>) => {
    const store = useProjectsStore();
    await store.create(name);
    const p = store.current!;
    const s = emptyShot(1, 'user');
    s.epIndex = 1;
    p.shots.push(s);
    await store.persist();
    await vi.waitFor(async () => expect(await mediaWorkFolder(p.id, false)).toBeTruthy());
    const { blobGet, blobSet } = await import('@/works/media/mediaStorage');
    for (const k of keys) await blobSet(p.id, k, new Uint8Array([1, 2, 3]));
    Object.assign(s, fields);
    return { p, s, blobGet, view: mount(WorkspaceView, { attachTo: document.body, global }) };
  };

  it('deleting the only video leaves the shot without video and idle; deleting the image falls back to the earlier one', async () => {
    const { p, s, blobGet, view } = await open('删改', ['v.mp4', 'a.png', 'b.png'], {
      videoKey: 'v.mp4',
      status: 'done',
      videoHist: [{ key: 'v.mp4' }],
      gridKeys: ['a.png', 'b.png'],
      gridKey: 'b.png',
      gridStatus: 'done',
    });
    await vi.waitFor(() => expect(view.find('.wsv-del-video').exists()).toBe(true));
    await view.find('.wsv-del-video').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已删除视频'));
    expect([s.videoKey, s.videoUrl, s.status]).toEqual(['', '', 'idle']);
    expect(await blobGet(p.id, 'v.mp4')).toBeNull();
    await view.find('.wsv-del-image').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已物理删除当前图片'));
    expect([s.gridKey, s.gridKeys]).toEqual(['a.png', ['a.png']]);
    expect(await blobGet(p.id, 'b.png')).toBeNull();
    view.unmount();
  });
  it('deletes a version from the history strip: its file first, the current video stays', async () => {
    const { p, s, blobGet, view } = await open('版本', ['v1.mp4', 'v2.mp4'], { videoKey: 'v2.mp4', status: 'done', videoHist: [{ key: 'v1.mp4' }, { key: 'v2.mp4' }] });
    await vi.waitFor(() => expect(view.find('button[aria-label="删除视频 V1"]').exists()).toBe(true));
    await view.find('button[aria-label="删除视频 V1"]').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已删除该版本'));
    expect([s.videoKey, s.videoHist, s.status]).toEqual(['v2.mp4', [{ key: 'v2.mp4' }], 'done']);
    expect(await blobGet(p.id, 'v1.mp4')).toBeNull();
    view.unmount();
  });
});

describe('shot uploads', () => {
  it('picks the first image or video, by MIME type before the name', () => {
    const f = (name: string, type = '') => ({ name, type });
    const cases: Array<[files: Array<{ name: string; type: string }>, want: string | null]> = [
      [[f('a.txt', 'text/plain')], null],
      [[f('a.txt'), f('clip.MOV')], 'clip.MOV:video'],
      [[f('b.jpeg'), f('c.bin', 'video/mp4')], 'c.bin:video'],
      [[f('x.tiff')], null],
      [[f('shot.webp')], 'shot.webp:image'],
    ];
    for (const [files, want] of cases) {
      const got = pickShotMedia(files);
      expect(got ? `${got.file.name}:${got.kind}` : null).toBe(want);
    }
    const names = ['image/jpeg', 'image/webp', 'image/GIF', 'image/bmp', 'image/png', 'image/x-icon'].map((t) => clipboardFileName(t, 5));
    expect(names).toEqual(['clipboard-5.jpg', 'clipboard-5.webp', 'clipboard-5.gif', 'clipboard-5.bmp', 'clipboard-5.png', 'clipboard-5.png']);
  });
});
