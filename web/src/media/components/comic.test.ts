// The comic components as the user sees them: page states and events on
// the grid, the referenced-asset panel's search, filter and limits, and the
// history's delete menu.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { type Asset, emptyAsset, emptyShot } from '@/records/projectRecord';
import ComicModelSettingsModal from './ComicModelSettingsModal.vue';
import ComicPageAssets from './ComicPageAssets.vue';
import ComicPageGrid from './ComicPageGrid.vue';
import ComicPromptHistory from './ComicPromptHistory.vue';

const global = { directives: { tip } };

describe('comic components', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('the page grid names each state, reports picks, drops and the add card', async () => {
    const pages = [1, 2, 3, 4, 5].map((i) => Object.assign(emptyShot(i, 'user'), { id: `p${i}`, epIndex: i }));
    pages[0]!.gridKey = 'a.png';
    pages[1]!.gridStatus = 'pending';
    pages[2]!.gridStatus = 'error';
    pages[3]!.lowConfidence = true;
    const view = mount(ComicPageGrid, { props: { shots: pages, currentId: 'p2', numberOf: (s) => s.epIndex ?? 0 }, global });
    expect(view.findAll('.cpg-no').map((e) => e.text())).toEqual(['页 1', '页 2', '页 3', '页 4', '页 5']);
    expect(view.findAll('.cpg-state').map((e) => e.text())).toEqual(['已生成', '生成中', '生成失败', '引用待确认', '未生成']);
    expect(view.find('[data-shot-id="p2"]').attributes('aria-selected')).toBe('true');
    await view.find('[data-shot-id="p3"]').trigger('click');
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    const dataTransfer = { types: ['Files'], files: [file] };
    await view.find('[data-shot-id="p4"]').trigger('dragover', { dataTransfer });
    await view.find('[data-shot-id="p4"]').trigger('drop', { dataTransfer });
    await view.find('.cpg-add').trigger('click');
    expect(view.emitted('pick')).toEqual([['p3']]);
    expect(view.emitted('media-hover')).toEqual([['p4'], [null]]);
    expect(view.emitted('media-drop')![0]![0]).toMatchObject({ shot: { id: 'p4' }, files: [file] });
    expect(view.emitted('add')).toHaveLength(1);
  });

  it('the referenced assets: groups with counts, search ignoring case, the image filter and the limit mark', async () => {
    const mk = (type: string, name: string, image = ''): Asset => Object.assign(emptyAsset(type, name), { id: name, imageKey: image });
    const assets = [mk('character', 'Lin', 'l.png'), mk('character', '阿远'), mk('scene', '渡口', 's.png'), mk('prop', '船桨')];
    const view = mount(ComicPageAssets, { props: { shot: emptyShot(1, 'user'), assets, overLimitIds: ['渡口'] }, global });
    expect(view.findAll('.cpa-group h5').map((e) => e.text())).toEqual(['角色（2）', '场景（1）', '道具（1）']);
    expect(view.find('.cpa-card.over').attributes('aria-label')).toBe('渡口（超过当前模型上限，本次不发送）');
    expect(view.find('.cpa-card').attributes('aria-label')).toBe('点开在资产库编辑');
    await view.find('.cpa-search input').setValue('lIN');
    expect(view.findAll('.cpa-name').map((e) => e.text())).toEqual(['Lin']);
    await view.find('.cpa-search input').setValue('');
    await view.find('.cpa-only input').setValue(true);
    expect(view.findAll('.cpa-name').map((e) => e.text())).toEqual(['Lin', '渡口']);
    await view.find('.cpa-search input').setValue('没有');
    expect(view.find('.cpa-empty').text()).toBe('没有符合条件的资产。');
    await view.find('.cpa-manage').trigger('click');
    expect(view.emitted('manage')).toHaveLength(1);
    await view.setProps({ assets: [] });
    expect(view.find('.cpa-empty').text()).toMatch(/^本页暂无引用资产。\s*在提示词正文写 @资产名即可引用。$/);
    expect(view.find('.cpa-empty br').exists()).toBe(true);
  });

  it('the page history deletes a version from its menu, kept inside the window', async () => {
    const items = [
      { id: '1', key: 'a.png', label: 'P1', selected: false },
      { id: '2', key: 'b.png', label: 'P2', selected: true },
    ];
    const view = mount(ComicPromptHistory, { props: { items }, global, attachTo: document.body });
    expect(view.find('.cph-count').text()).toBe('2');
    expect(view.findAll('.cph-cell')[1]!.classes()).toContain('on');
    await view.findAll('.cph-cell')[0]!.trigger('contextmenu', { clientX: window.innerWidth, clientY: 5 });
    const menu = view.find('.cph-menu');
    expect(menu.attributes('style')).toContain(`left: ${window.innerWidth - 148}px`);
    expect(menu.attributes('style')).toContain('top: 8px');
    await menu.find('button').trigger('click');
    expect(view.emitted('remove')).toEqual([[items[0]]]);
    expect(view.find('.cph-menu').exists()).toBe(false);
    await view.setProps({ items: [] });
    expect(view.find('.cph-empty').text()).toBe('本页还没有生成记录。每次生成或上传都会留一版，可随时切回。');
    view.unmount();
  });

  it('the model settings dialog shows the affix state, opens its links and closes with Esc or "完成"', async () => {
    const view = mount(ComicModelSettingsModal, { props: { affixActive: true }, global, attachTo: document.body });
    expect(view.find('.cms-eyebrow').text()).toBe('GENERATION SETUP');
    expect(view.findAll('.cms-state').map((e) => e.text())).toEqual(['已启用（生成时自动拼接）', '添加或配置图片站点与模型']);
    await view.findAll('.cms-link')[0]!.trigger('click');
    await view.findAll('.cms-link')[1]!.trigger('click');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await view.find('.cms-foot button').trigger('click');
    expect(view.emitted('open-affix')).toHaveLength(1);
    expect(view.emitted('open-api-settings')).toHaveLength(1);
    expect(view.emitted('close')).toHaveLength(2);
    await view.setProps({ affixActive: false });
    expect(view.find('.cms-state').text()).toBe('未设置');
    view.unmount();
  });
});
