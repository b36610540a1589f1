// The two export dialogs over the real host and the real configuration
// store; the editor-draft export takes ffmpeg-made media through its media
// lookup seam.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { depsFor, makeClip, makeStill } from '@tests/support/fixtures/mediaFixture';
import { useConfigStore } from '@/shell/configStore';
import { tip } from '@/shell/controls/tip';
import { isStopRequested, setStopFlag } from '@/shell/runFlags';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { emptyShot, type Shot } from '@/records/projectRecord';
import ExportComicPagesModal from './ExportComicPagesModal.vue';
import ExportJianyingModal from './ExportJianyingModal.vue';
import { effectiveDraftName, timeText } from './exportRules';
import { withPlan } from '@/records/workPlan';

const fixture = useTestHost({ scope: 'file' });
const global = { directives: { tip } };
const lastToast = () => toastList.at(-1);
let clip = '';
let still = '';

beforeAll(() => {
  const dir = path.join(fixture.host.root, 'media');
  clip = makeClip(dir, 'clip.mp4', 2);
  still = makeStill(dir, 'board.png');
});
beforeEach(() => {
  setActivePinia(createPinia());
  resetToastsForTest();
});
afterEach(() => {
  document.body.innerHTML = '';
});

const shot = (id: string, n: number, extra: Partial<Shot> = {}): Shot => ({ ...emptyShot(n), id, epIndex: n, ...extra });

/** "A/B": episode 1 with one shot, episode 2 (current) with a clip, a still and a shot without media. */
function drama() {
  return {
    id: 'w1',
    name: 'A/B',
    currentEpisodeId: 'e2',
    episodes: [
      { id: 'e1', index: 1 },
      { id: 'e2', index: 2 },
    ],
    shots: [
      shot('s0', 1),
      shot('s1', 1, { episodeId: 'e2', videoKey: 'v1.mp4' }),
      shot('s2', 2, { episodeId: 'e2', gridKey: 'g2.png' }),
      shot('s3', 3, { episodeId: 'e2' }),
    ],
  };
}

describe('editor draft dialog', () => {
  const media = () => depsFor({ s1: { file: clip, still: false, onDisk: true }, s2: { file: still, still: true, onDisk: false } });

  it('exports the current episode as A_B_第2集 with progress, counts and the result in words', async () => {
    useConfigStore().apply({ jianyingDraftRoot: ` ${fixture.dir} ` });
    const view = mount(ExportJianyingModal, { props: { work: drama(), deps: media() }, attachTo: document.body, global });
    expect(view.find('.ejm-path').text()).toBe(fixture.dir);
    expect(view.find('[data-testid="ejm-media"]').text()).toBe('3 镜1 镜无素材');
    expect(view.text()).toContain('1 镜没有视频 / 分镜图，导出会跳过这些镜头。');
    expect(view.text()).toContain('当前集（第2集）');
    expect(view.text()).toContain('全部（4 镜）');
    expect(view.find('.ejm-suffix').text()).toBe('_第2集');
    // A still among the shots shows the still length.
    expect(view.find('#ejm-still').exists()).toBe(true);
    await view.find('.ejm-start').trigger('click');
    expect(view.find('.ejm-start').text()).toBe('导出中…');
    await vi.waitFor(() => expect(lastToast()?.msg).toBe('导出成功：2 个镜头已写入剪映草稿'), { timeout: 15000 });
    const dir = path.join(fixture.dir, 'A_B_第2集');
    const draft = JSON.parse(readFileSync(path.join(dir, 'draft_content.json'), 'utf8'));
    expect(draft.tracks[0].segments).toHaveLength(2);
    expect(existsSync(path.join(dir, 'ksp_draft', 'mat_002.png'))).toBe(true);
    await flushPromises();
    expect(view.find('[data-testid="ejm-progress"]').text()).toContain('完成');
    expect(view.find('[data-testid="ejm-progress"]').text()).toContain('3/3 · 100%');
    expect(view.find('[data-testid="ejm-done"]').text()).toBe('导出完成：A_B_第2集，重新打开剪映查看');
  });

  it('stops a running export through the production stop flag', async () => {
    useConfigStore().apply({ jianyingDraftRoot: fixture.dir });
    let release = (): void => undefined;
    const held = new Promise<void>((r) => (release = r));
    const base = media();
    const deps = { ...base, stopped: () => isStopRequested(), readMedia: async (...a: Parameters<typeof base.readMedia>) => (await held, base.readMedia(...a)) };
    setStopFlag(true); // left over from earlier work: cleared at the start
    const view = mount(ExportJianyingModal, { props: { work: { ...drama(), name: '停止' }, deps }, attachTo: document.body, global });
    await view.find('.ejm-start').trigger('click');
    expect(isStopRequested()).toBe(false);
    await view.find('.ejm-stop').trigger('click');
    release();
    await vi.waitFor(() => expect(lastToast()).toMatchObject({ msg: '导出失败：已停止', type: 'err' }));
    await flushPromises();
    expect(view.find('.ejm-stop').exists()).toBe(false);
    expect(view.find('[data-testid="ejm-done"]').exists()).toBe(false);
    setStopFlag(false);
  });

  it.each([
    ['no draft root', '', drama(), '请先在「设置中心 › 剪映草稿目录」填写导出目录'],
    ['an empty episode', 'root', { ...drama(), shots: [shot('s0', 1)] }, '当前集没有分镜可导出'],
  ])('refuses with %s and writes nothing', async (_c, root, work, text) => {
    useConfigStore().apply({ jianyingDraftRoot: root ? path.join(fixture.dir, 'refused') : '' });
    const view = mount(ExportJianyingModal, { props: { work, deps: media() }, attachTo: document.body, global });
    if (!root) expect(view.find('.ejm-missing').text()).toBe('未设置剪映草稿目录：请先到「设置中心 › 剪映草稿目录」填写。');
    await view.find('.ejm-start').trigger('click');
    expect(lastToast()).toMatchObject({ msg: text, type: 'err' });
    expect(existsSync(path.join(fixture.dir, 'refused'))).toBe(false);
  });

  it('holds a narration work with missing media and closes on Escape when idle', async () => {
    const work = withPlan(drama(), {
      sourceKind: 'narration',
      narration: { sourceFileName: 'a.srt', cueCount: 12, audioFileName: 'v.mp3', audioDurationMs: 65_000, timelineEndMs: 62_000 },
    });
    useConfigStore().apply({ jianyingDraftRoot: fixture.dir });
    const view = mount(ExportJianyingModal, { props: { work, deps: media() }, attachTo: document.body, global });
    expect(view.find('.ejm-card-head').text()).toBe('解说 · 字幕时间轴1:02.0');
    expect(view.text()).toContain('a.srt12 条');
    expect(view.text()).toContain('v.mp31:05.0 · 原速');
    expect(view.text()).toContain('音频与字幕相差 3.0s，音频更长，导出保持原速。');
    expect(view.text()).toContain('缺 2 镜媒体：旁白是绝对时间轴，缺镜会整体前移，补齐后再导出。');
    expect(view.find('.ejm-start').attributes('disabled')).toBeDefined();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(view.emitted('close')).toHaveLength(1);
  });

  it('derives names and times as the dialog shows them', () => {
    expect(effectiveDraftName(drama(), ' A/B ', 'episode')).toBe('A/B_第2集');
    expect(effectiveDraftName(drama(), 'A/B', 'all')).toBe('A/B');
    expect([timeText(4200), timeText(65_000), timeText(-5), timeText(600_000)]).toEqual(['4.2s', '1:05.0', '0.0s', '10:00.0']);
  });
});

describe('comic page dialog', () => {
  const comic = () => ({
    id: 'c1',
    name: '星海',
    currentEpisodeId: 'e2',
    episodes: [
      { id: 'e1', index: 1 },
      { id: 'e2', index: 2 },
    ],
    shots: [shot('p1', 1, { gridKey: 'a.png' }), shot('p2', 1, { episodeId: 'e2', gridKey: 'b.png' }), shot('p3', 2, { episodeId: 'e2' })],
  });

  it('counts the pages of the current issue or all issues and names the files', async () => {
    const view = mount(ExportComicPagesModal, { props: { work: comic() }, attachTo: document.body, global });
    const count = () => view.find('[data-testid="ecp-count"]').text().replace(/\s+/g, ' ');
    expect(count()).toBe('共 2 页，其中 1 页已出图，1 页还没出图。 文件按页号命名：星海1.png、星海2.png…（底部自动叠半透明页码）');
    expect(view.find('[data-testid="ecp-folder"]').text()).toBe('未选择');
    // Without a folder the export cannot start.
    expect(view.find('.ecp-start').attributes('disabled')).toBeDefined();
    await view.find('.ecp-check input').setValue(false);
    expect(count()).toContain('共 3 页 · 2 话，其中 2 页已出图，1 页还没出图');
  });

  it('names a failed folder choice in words', async () => {
    const view = mount(ExportComicPagesModal, { props: { work: comic() }, attachTo: document.body, global });
    await view.find('.ecp-choose').trigger('click');
    await vi.waitFor(() => expect(lastToast()?.msg).toMatch(/^选择目录失败：/));
    expect(view.find('[data-testid="ecp-folder"]').text()).toBe('未选择');
  });
});
