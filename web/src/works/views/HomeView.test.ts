// The works list and the episode hub over the real host: the list's filter
// and order, the create dialog's rules, renaming and deleting, and the hub's
// episode operations.
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPlanOf } from '@/records/workPlan';
import { tip } from '@/shell/controls/tip';
import { useConfigStore } from '@/shell/configStore';
import { dialogSlot } from '@/shell/dialogs/dialogSlot';
import { toastList } from '@/shell/toasts';
import { emptyShot } from '@/records/projectRecord';
import { useProjectsStore } from '../projectsStore';
import { useWorksHost } from '@tests/support/fixtures/worksFixture';
import EpisodeHubView from './EpisodeHubView.vue';
import HomeView from './HomeView.vue';

const global = { directives: { tip } };
const lastToast = () => toastList[toastList.length - 1]?.msg;
const buttonNamed = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text);

describe('the works list', () => {
  const w = useWorksHost();
  // The configuration store resets the archive root when first used: pin it to the test's own.
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const mountHome = async (productType = 'palvo') => {
    const view = mount(HomeView, { props: { productType }, attachTo: document.body, global });
    await flushPromises();
    return view;
  };

  it('lists the line\'s works from disk, pinned first, without untouched drafts', async () => {
    const store = useProjectsStore();
    await store.create('旧作');
    await store.create('未命名作品-1234-5678');
    await store.create('漫画作', false, 'comic');
    await store.create('新作');
    store.closeCurrent();
    const view = await mountHome();
    const names = () => view.findAll('.hv-card .hv-name').map((n) => n.text());
    expect(names()).toEqual(['新作', '旧作']);
    await view.findAll('.hv-card')[1]!.find('button[aria-label="置顶"]').trigger('click');
    expect(names()).toEqual(['旧作', '新作']);
    expect(view.find('.hv-card.pinned button[aria-label="取消置顶"]').exists()).toBe(true);
    await view.find('.hv-card[data-id]').trigger('click');
    expect(view.emitted('open-project')).toHaveLength(1);
  });

  it('creates a work: blank names cannot be confirmed, Enter refocuses, separators are refused as typed', async () => {
    const view = await mountHome();
    expect(view.find('.hv-empty').text()).toContain('新建项目');
    await buttonNamed(view, '新建项目')!.trigger('click');
    await flushPromises();
    const field = view.find<HTMLInputElement>('#home-name-field');
    const confirm = () => view.find<HTMLButtonElement>('.nd-confirm');
    expect(document.activeElement).toBe(field.element);
    expect(field.attributes('maxlength')).toBe('40');
    await field.setValue('   ');
    expect(confirm().element.disabled).toBe(true);
    (document.activeElement as HTMLElement).blur();
    await field.trigger('keydown', { key: 'Enter' });
    expect(document.activeElement).toBe(field.element);
    expect(view.emitted('open-project')).toBeUndefined();

    await field.setValue('山/海');
    expect(view.find('.nd-problem').text()).toBe('名称不能包含 / 或 \\');
    expect(confirm().element.disabled).toBe(true);
    await field.setValue('长'.repeat(31));
    expect(view.find('.nd-count').classes()).toContain('high');

    await field.setValue('山海');
    await confirm().trigger('click');
    await vi.waitFor(() => expect(view.emitted('open-project')).toHaveLength(1));
    const [[id]] = view.emitted('open-project') as [[string]];
    expect(w.readJson(path.join(w.workDir('山海'), 'project.json'))).toMatchObject({ id, name: '山海', productType: 'palvo' });
    expect(view.find('#home-name-field').exists()).toBe(false);
  });

  it('renames onto a taken name as a unique one, and Esc closes the dialog', async () => {
    const store = useProjectsStore();
    await store.create('甲');
    await store.create('乙');
    store.closeCurrent();
    const view = await mountHome();
    const card = view.findAll('.hv-card').find((c) => c.find('.hv-name').text() === '乙')!;
    await card.find('button[aria-label="重命名"]').trigger('click');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(view.find('#home-name-field').exists()).toBe(false);

    await card.find('button[aria-label="重命名"]').trigger('click');
    await view.find('#home-name-field').setValue('甲');
    await view.find('#home-name-field').trigger('keydown', { key: 'Enter' });
    await vi.waitFor(() => expect(view.findAll('.hv-name').map((n) => n.text()).sort()).toEqual(['甲', '甲-2']));
    expect(w.exists(path.join(w.workDir('甲-2'), 'project.json'))).toBe(true);
  });

  it('deletes a work with its folder after naming the folder, and removes one keeping it', async () => {
    const store = useProjectsStore();
    await store.create('要删的');
    await store.create('要移出的');
    store.closeCurrent();
    const view = await mountHome();
    const cardOf = (name: string) => view.findAll('.hv-card').find((c) => c.find('.hv-name').text() === name)!;
    await cardOf('要删的').find('button[aria-label="永久删除（删除磁盘文件夹，不可恢复）"]').trigger('click');
    await vi.waitFor(() => expect(view.find('.rd-path code').text()).toBe(w.workDir('要删的')));
    await view.find('.rd-confirm').trigger('click');
    await vi.waitFor(() => expect(w.exists(w.workDir('要删的'))).toBe(false));
    await flushPromises();
    expect(view.find('.rd-confirm').exists()).toBe(false);

    await cardOf('要移出的').find('button[aria-label="移出工作区（磁盘数据保留）"]').trigger('click');
    expect(view.find('.rd-note').text()).toContain('之后可用「添加历史项目」加回');
    await view.find('.rd-confirm').trigger('click');
    await vi.waitFor(() => expect(view.findAll('.hv-name').map((n) => n.text())).toEqual([]));
    expect(w.exists(path.join(w.workDir('要移出的'), 'project.json'))).toBe(true);
  });
});

describe('the episode hub', () => {
  const w = useWorksHost();
  // The configuration store resets the archive root when first used: pin it to the test's own.
  beforeEach(() => useConfigStore().apply({ archiveRoot: path.dirname(w.works) }));
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const openHub = async () => {
    const store = useProjectsStore();
    const id = await store.create('分集作');
    await store.open(id);
    const view = mount(EpisodeHubView, { attachTo: document.body, global });
    await flushPromises();
    return { store, view };
  };

  it('refuses to delete the last episode without a dialog, adds one, and deletes it after confirming', async () => {
    const { store, view } = await openHub();
    expect(view.findAll('.hub-card[data-id]')).toHaveLength(1);
    await view.find('button[aria-label="删除本集（物理删除，不可恢复）"]').trigger('click');
    await flushPromises();
    expect(lastToast()).toBe('至少保留一集，无法删除最后一集');
    expect(dialogSlot.value).toBeNull();

    await buttonNamed(view, '新建分集')!.trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已新建「第2集」'));
    await flushPromises();
    await view.findAll('button[aria-label="删除本集（物理删除，不可恢复）"]')[1]!.trigger('click');
    await flushPromises();
    expect(dialogSlot.value?.message).toBe('将永久删除「第 2 集 · 第2集」，删除后不可恢复！');
    dialogSlot.value!.resolve(true);
    dialogSlot.value = null;
    await vi.waitFor(() => expect(lastToast()).toBe('已删除「第 2 集」'));
    expect(store.current!.episodes).toHaveLength(1);
  });

  it('keeps the rename dialog open when the number is taken', async () => {
    const { store, view } = await openHub();
    await store.addEpisode();
    await flushPromises();
    await view.findAll('button[aria-label="重命名（改集号 / 标题）"]')[0]!.trigger('click');
    const number = view.find('#ep-index-field');
    await number.setValue('2');
    await number.trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(lastToast()).toBe('第 2 集已存在');
    expect(view.find('#ep-index-field').exists()).toBe(true);
    await view.find('#ep-title-field').setValue('开端');
    await number.setValue('3');
    await view.find('.er-save').trigger('click');
    await vi.waitFor(() => expect(lastToast()).toBe('已保存'));
    await flushPromises();
    expect(view.find('#ep-index-field').exists()).toBe(false);
    expect(view.findAll('.hub-card .hub-no').map((n) => n.text())).toEqual(['第 2 集', '第 3 集']);
  });

  it('opens in the table layout when "pv_episode_view" says list, and stores the switch', async () => {
    localStorage.setItem('pv_episode_view', 'list');
    const { view } = await openHub();
    expect(view.find('.hub-table').exists()).toBe(true);
    expect(view.findAll('.hub-table th').map((t) => t.text())).toEqual(['集号', '标题', '状态', '镜数', '更新', '操作']);
    await buttonNamed(view, '卡片')!.trigger('click');
    expect(localStorage.getItem('pv_episode_view')).toBe('card');
    expect(view.find('.hub-table').exists()).toBe(false);
  });

  it('counts pages per chapter on comic works, and shows one card for a narration work', async () => {
    const store = useProjectsStore();
    const id = await store.create('条漫', false, 'comic');
    await store.open(id);
    store.current!.shots.push({ ...emptyShot(1) }, { ...emptyShot(2) });
    const comic = mount(EpisodeHubView, { attachTo: document.body, global });
    await flushPromises();
    expect(comic.find('.hub-title').text()).toBe('分话');
    expect(comic.find('.hub-card .hub-no').text()).toBe('第 1 话');
    expect(comic.find('.hub-card .hub-meta').text()).toContain('2 页');
    comic.unmount();

    setPlanOf(store.current!, { sourceKind: 'narration', narration: { cueCount: 120 } });
    const narration = mount(EpisodeHubView, { attachTo: document.body, global });
    await flushPromises();
    expect(narration.find('.hub-no').text()).toBe('解说模式 · 整片一条');
    expect(narration.find('.hub-meta').text()).toBe('2 镜字幕 120 条 cue');
    expect(narration.find('button[aria-label="删除本集（物理删除，不可恢复）"]').exists()).toBe(false);
    expect(narration.find('.hub-seg').exists()).toBe(false);
  });

  it('enters the workspace for an episode after making it current', async () => {
    const { store, view } = await openHub();
    const ep = await store.addEpisode();
    await flushPromises();
    await view.findAll('.hub-card[data-id]')[1]!.findAll('button').find((b) => b.text() === '进入创作')!.trigger('click');
    expect(store.current!.currentEpisodeId).toBe(ep!.id);
    expect(view.emitted('enter-workspace')).toHaveLength(1);
  });
});
