// The reference row over the real host and projects store: chips and their
// reasons, a clipboard batch of a PNG and a WAV, a batch whose second store
// fails (both lists and the disk as before), and removal that keeps a file
// the shot still lists.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h, reactive } from 'vue';
import { tip } from '@/shell/controls/tip';
import { toastList } from '@/shell/toasts';
import { type Shot, emptyAsset, emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '@/works/projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import { blobSet } from '@/works/media/mediaStorage';
import { selectVideoReferences } from '@/media/compose';
import VideoRefRow from './VideoRefRow.vue';
import { refMedia } from './videoRefs';

const PNG = new Uint8Array(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'));
const toasts = () => toastList.map((t) => t.msg);

describe('the reference row', () => {
  const w = useWorksHost();
  const mounted: Array<ReturnType<typeof mount>> = [];
  afterEach(() => {
    mounted.splice(0).forEach((v) => v.unmount());
    vi.restoreAllMocks();
  });

  /** The row inside a parent that recomputes the plan and saves on `persist`, as the workspace does. */
  const open = async (setup: (shot: Shot) => unknown, modes: unknown[] | null = [['imageReference:4', 'videoReference:1', 'audioReference:1']]) => {
    const store = useProjectsStore();
    await store.create('参考行');
    const p = store.current!;
    p.shots.push(emptyShot(1, 'user'));
    const shot = p.shots[0]!;
    shot.id = 'shot1';
    await setup(shot);
    await store.persist();
    const saved = vi.fn(() => store.persist());
    const Parent = defineComponent({
      setup() {
        const s = reactive(shot) as Shot;
        return () =>
          h(VideoRefRow, {
            ref: 'row',
            shot: s,
            plan: selectVideoReferences({ shot: s, assets: p.assets, capability: modes ? { modes } : null }),
            projectId: p.id,
            noModel: !modes,
            onPersist: saved,
          });
      },
    });
    const view = mount(Parent, { attachTo: document.body, global: { directives: { tip } } });
    mounted.push(view);
    const row = view.findComponent(VideoRefRow);
    return { p, shot: p.shots[0]!, view, row, saved, assets: path.join(w.workDir('参考行'), 'assets') };
  };
  const chipTips = (view: ReturnType<typeof mount>) => view.findAll('.vrr-chip').map((c) => c.attributes('aria-label'));

  it('shows each reference with its kind and why it is or is not sent, and the hints', async () => {
    const { view, p } = await open(async (shot) => {
      const work = useProjectsStore().current!;
      const lin = emptyAsset('character', '林夏');
      lin.imageKey = 'lin.png';
      const voice = emptyAsset('voice', '旁白');
      work.assets.push(lin, voice);
      shot.gridKey = 'grid.png';
      shot.videoRefKeys = ['up1', 'up1'];
      shot.content = '@林夏 回头，@旁白 低声说';
      await blobSet(work.id, 'grid.png', new Blob([PNG]));
    });
    expect(view.findAll('.vrr-kind').map((e) => e.text())).toEqual(['分镜图', '图1', '图2', '资产', '音色']);
    expect(chipTips(view)).toEqual([
      '分镜图（本次会发送）',
      '图1（本次会发送）',
      '图2（重复素材，只发送一次）',
      '林夏（本次会发送）',
      '旁白（音色卡还没有参考音频）',
    ]);
    expect(view.findAll('.vrr-chip .vrr-remove')).toHaveLength(3);
    expect(view.find('.vrr-hint').exists()).toBe(false);
    expect(p.assets).toHaveLength(2);
  });

  it.each([
    ['no reference', () => {}, [['imageReference:1']], '本镜暂无参考素材，可使用分镜图、@资产名，或上传 / 拖入 / 粘贴素材。'],
    ['no model', (s: Shot) => (s.videoRefKeys = ['a', 'b']), null, '未选视频模型：已展示 2 项引用；选模型后按上限发送。'],
    ['a text-only model', (s: Shot) => (s.videoRefKeys = ['a']), ['text'], '已挂 1 项参考素材，当前模型将按纯文本模式生成。'],
  ])('hint with %s', async (_name, setup, modes, hint) => {
    const { view } = await open(setup, modes);
    expect(view.find('.vrr-hint').text()).toBe(hint);
  });

  it('adds a PNG and a WAV from the clipboard as one batch', async () => {
    const { row, shot, saved, assets } = await open(() => {});
    const item = (type: string, bytes: BlobPart) => ({ types: ['text/plain', type], getType: async () => new Blob([bytes], { type }) });
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ read: async () => [item('image/png', PNG), item('audio/wav', new TextEncoder().encode('RIFF0000WAVE'))] } as never);
    await row.find('.vrr-paste').trigger('click');
    await vi.waitFor(() => expect(toasts()).toContain('已添加参考：图×1 · 音频×1'));
    expect(shot.videoRefKeys).toHaveLength(1);
    expect(shot.videoAudioRefKeys).toHaveLength(1);
    expect(shot.videoRefKeys[0]).toMatch(/^videoimage_shot1_[0-9a-z]{8}$/);
    expect((shot.videoAudioRefKeys as string[])[0]).toMatch(/^videoaudio_shot1_[0-9a-z]{8}$/);
    expect(saved).toHaveBeenCalledTimes(1);
    expect(readdirSync(assets).sort()).toEqual([shot.videoRefKeys[0], (shot.videoAudioRefKeys as string[])[0]].sort());
    const onDisk = () => JSON.parse(readFileSync(path.join(path.dirname(assets), 'project.json'), 'utf8')).shots[0].videoRefKeys;
    await vi.waitFor(() => expect(onDisk()).toEqual(shot.videoRefKeys));

    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ read: async () => [{ types: ['text/plain'], getType: async () => new Blob([]) }] } as never);
    await row.find('.vrr-paste').trigger('click');
    await vi.waitFor(() => expect(toasts()).toContain('剪贴板里没有图片/视频/音频'));
  });

  it('a failed store of the second clipboard file rolls the whole batch back', async () => {
    const { row, shot, saved, assets } = await open((s) => {
      s.videoRefKeys = ['old-image'];
    });
    const store = refMedia.store;
    let calls = 0;
    vi.spyOn(refMedia, 'store').mockImplementation((pid, key, src) => (++calls === 2 ? Promise.reject(new Error('磁盘已满')) : store(pid, key, src)));
    const item = (type: string) => ({ types: [type], getType: async () => new Blob([PNG], { type }) });
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ read: async () => [item('image/png'), item('video/mp4')] } as never);
    await row.find('.vrr-paste').trigger('click');
    await vi.waitFor(() => expect(toasts()).toContain('添加参考失败，已回滚本批文件：磁盘已满'));
    expect(calls).toBe(2);
    expect(shot.videoRefKeys).toEqual(['old-image']);
    expect(shot.videoVideoRefKeys ?? []).toEqual([]);
    expect(existsSync(assets) ? readdirSync(assets) : []).toEqual([]);
    expect(saved).toHaveBeenCalled();

    // Unaccepted files are named; with nothing usable they are all the row says.
    await (row.vm as unknown as { addAnyUploads: (f: unknown[]) => Promise<void> }).addAnyUploads([
      { name: 'notes.txt', type: 'text/plain', blob: new Blob(['x']) },
      { name: 'a.doc', blob: new Blob(['x']) },
    ]);
    expect(toasts()).toContain('已跳过不支持的文件：notes.txt、a.doc');
  });

  it('removing an upload the shot lists twice keeps the file; removing the last one deletes it', async () => {
    const { view, shot, assets } = await open(async (s) => {
      s.videoRefKeys = ['videoimage_shot1_dupdupdu', 'videoimage_shot1_dupdupdu'];
      await blobSet(useProjectsStore().current!.id, 'videoimage_shot1_dupdupdu', new Blob([PNG]));
    });
    const file = path.join(assets, 'videoimage_shot1_dupdupdu');
    await view.findAll('.vrr-chip .vrr-remove')[0]!.trigger('click');
    await flushPromises();
    expect(shot.videoRefKeys).toEqual(['videoimage_shot1_dupdupdu']);
    expect(existsSync(file)).toBe(true);
    await view.findAll('.vrr-chip .vrr-remove')[0]!.trigger('click');
    await vi.waitFor(() => expect(existsSync(file)).toBe(false), { timeout: 5000 });
    expect(shot.videoRefKeys).toEqual([]);
  });
});
