// The compact style choice against the real host: its label and example
// image, and the id it reports from the library picker.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { useConfigStore } from '@/shell/configStore';
import { tip } from '@/shell/controls/tip';
import StylePickerButton from './StylePickerButton.vue';

const settle = async (): Promise<void> => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 10));
};

describe('StylePickerButton', () => {
  useTestHost();
  beforeEach(() => setActivePinia(createPinia()));

  it.each([
    ['', '不使用风格', false],
    ['palvo-国风二次元', '国风二次元', true],
    ['palvo-不存在', '未知画风', false],
  ])('shows "%s" as %s', async (id, label, image) => {
    const w = mount(StylePickerButton, { props: { modelValue: id, productType: 'palvo' } });
    await settle();
    expect(w.find('.spb-label').text()).toBe(label);
    expect(w.find('img.spb-thumb').exists()).toBe(image);
    if (image) expect(w.find('img.spb-thumb').attributes('src')).toMatch(/^data:image\/webp;base64,/);
    if (!id) expect(w.find('.spb-thumb').text()).toBe('∅');
  });

  it('reports the picked preset, a user card of its line, and the empty id for "不使用风格"', async () => {
    useConfigStore().cfg.userStylePresets = [{ id: 'user-style-5', label: '我的', prompt: '暗', productTypes: ['comic'] }];
    const w = mount(StylePickerButton, { props: { modelValue: '', productType: 'comic', lockedCategory: '' }, attachTo: document.body });
    await w.find('.spb').trigger('click');
    const cards = () => w.findAll('.slm-card');
    expect(cards()).toHaveLength(1 + 43 + 1);
    await w.find('[data-style-id="comic-港漫风"]').trigger('click');
    await w.find('.spb').trigger('click');
    await w.find('[data-style-id="user-style-5"]').trigger('click');
    await w.find('.spb').trigger('click');
    await w.find('.slm-none').trigger('click');
    expect(w.emitted('update:modelValue')).toEqual([['comic-港漫风'], ['user-style-5'], ['']]);
    w.unmount();
  });

  it("given a work, names its style, opens the library on the work and reports the saved style", async () => {
    const work = {
      id: 'w1',
      productType: 'palvo',
      generationStyle: { enabled: true, label: '冷雾', prompt: '青灰冷调', styleId: 'palvo-真人短剧', applyToAsset: false, applyToGrid: true },
    };
    const w = mount(StylePickerButton, { props: { project: work, productType: 'palvo', caption: '画风库' }, attachTo: document.body, global: { directives: { tip } } });
    await settle();
    expect(w.find('.spb-label').text()).toBe('画风库：冷雾');
    // No own image: the preset's example image stands for it.
    expect(w.find('img.spb-thumb').attributes('src')).toMatch(/^data:image\/webp;base64,/);
    await w.find('.spb').trigger('click');
    expect(w.find('#slm-title').text()).toBe('全局生图设定');
    expect(w.find('.slm-card.on').attributes('data-style-id')).toBe('palvo-真人短剧');
    const save = w.findAll('button').find((b) => b.text() === '保存并应用')!;
    await save.trigger('click');
    await settle();
    const style = w.emitted('apply')?.[0]?.[0];
    expect(style).toMatchObject({ enabled: true, styleId: 'palvo-真人短剧', applyToGrid: true, applyToAsset: false });
    expect(w.emitted('update:modelValue')).toBeUndefined();
    expect(w.find('#slm-title').exists()).toBe(false);

    await w.setProps({ project: { ...work, generationStyle: { enabled: false, label: '未启用', prompt: '' } } });
    await settle();
    expect(w.find('.spb-label').text()).toBe('画风库：未启用');
    expect(w.find('.spb-thumb').text()).toBe('∅');
    w.unmount();
  });
});
