// @vitest-environment happy-dom
// The editor's own undo history and the shot panel, mounted (the caret, menu
// and pills in a real web view are walked by e2e/tests/assets_import_mentions.test.js).
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { tip } from '@/shell/controls/tip';
import { type Asset, type Shot, emptyAsset, emptyShot } from '@/records/projectRecord';
import AssetMentionMenu from './AssetMentionMenu.vue';
import AssetMentionTextarea from './AssetMentionTextarea.vue';
import { rankMentionCandidates } from './mentionRank';
import ShotAssets from './ShotAssets.vue';

const global = { directives: { tip } };
const card = (name: string, type: string): Asset => ({ ...emptyAsset(type, name), id: `id-${name}` });
const cards = [card('林', 'character'), card('长街', 'scene'), card('声', 'voice')];

beforeEach(() => setActivePinia(createPinia()));

describe('the prompt editor', () => {
  const typeInto = async (box: HTMLElement, text: string) => {
    box.dispatchEvent(new InputEvent('beforeinput', { bubbles: true }));
    box.textContent = text;
    box.dispatchEvent(new InputEvent('input', { bubbles: true }));
    await flushPromises();
  };
  const undoKey = (box: HTMLElement) => box.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));

  it('undoes its own edits, and starts a new history when the text changes from outside', async () => {
    const view = mount(AssetMentionTextarea, { props: { modelValue: '起', assets: cards }, global, attachTo: document.body });
    const box = view.find('.ame-box').element as HTMLElement;
    expect(box.getAttribute('data-own-undo')).not.toBeNull();
    await typeInto(box, '起 @林');
    expect(view.emitted('update:modelValue')?.at(-1)).toEqual(['起 @林']);
    undoKey(box);
    await flushPromises();
    expect(view.emitted('update:modelValue')?.at(-1)).toEqual(['起']);
    expect(box.textContent).toBe('起');

    await view.setProps({ modelValue: '外面改的 @长街' });
    expect(box.querySelector('.mention-pill')?.getAttribute('data-type')).toBe('scene');
    const before = view.emitted('update:modelValue')?.length;
    undoKey(box);
    await flushPromises();
    expect(view.emitted('update:modelValue')?.length).toBe(before);
    expect(box.textContent).toBe('外面改的 @长街');
    view.unmount();
  });

  it('lists the mentioned cards under the box and opens one on click', async () => {
    const view = mount(AssetMentionTextarea, { props: { modelValue: '@长街 里的 @林，@谁', assets: cards, field: 'content' }, global });
    const chips = view.findAll('.ame-chip');
    expect(chips.map((c) => c.text())).toEqual(['长街', '林']);
    expect(chips[1]!.attributes('aria-label')).toBe('角色｜林　点开在资产库编辑');
    await chips[0]!.trigger('click');
    expect(view.emitted('edit-asset')?.[0]?.[0]).toMatchObject({ name: '长街' });
  });

  // The bar says what generation takes: a shot's references come from its video prompt (comics: page prompt too).
  it.each([
    ['a video prompt', 'content', 'palvo', ['林'], false],
    ['an image prompt', 'gridPrompt', 'palvo', [], true],
    ["a comic's page prompt", 'gridPrompt', 'comic', ['林'], false],
  ])('under %s', (_, field, productType, chips, hint) => {
    const view = mount(AssetMentionTextarea, { props: { modelValue: '雨里 @林', assets: cards, field, productType }, global });
    expect(view.findAll('.ame-chip').map((c) => c.text())).toEqual(chips);
    expect(view.find('.ame-elsewhere').exists() ? view.get('.ame-elsewhere').text() : '').toBe(hint ? '本镜引用以视频提示词里的 @资产名为准' : '');
  });
});

describe('the menu', () => {
  it('names the alias that matched, else the role, and picks a row on click', async () => {
    const list = [{ ...card('小林', 'character'), aliases: ['林小'] }, { ...card('林小和', 'character'), role: '书生' }];
    const rows = rankMentionCandidates(list, '林小');
    const view = mount(AssetMentionMenu, {
      props: { open: true, items: rows, activeIndex: 1, position: { left: 10, top: 10 } },
      global,
      attachTo: document.body,
    });
    const shown = Array.from(document.querySelectorAll('.amm-row')).map((r) => [
      r.querySelector('.amm-name')?.textContent,
      r.querySelector('.amm-sub')?.textContent,
      r.classList.contains('active'),
    ]);
    expect(shown).toEqual([
      ['小林', '别名 · 林小', false],
      ['林小和', '书生', true],
    ]);
    (document.querySelectorAll('.amm-row')[0] as HTMLElement).click();
    expect(view.emitted('pick')?.[0]?.[0]).toMatchObject({ alias: '林小' });
    view.unmount();
  });

  it('says what to do when nothing matches', () => {
    const view = mount(AssetMentionMenu, { props: { open: true, items: [], activeIndex: 0, position: { left: 0, top: 0 } }, global, attachTo: document.body });
    expect(document.querySelector('.amm-empty')?.textContent).toBe('没有匹配的资产。到「资产库」里新建，或换个名字。');
    view.unmount();
  });
});

describe('the shot panel', () => {
  const shot = (over: Partial<Shot>): Shot => ({ ...emptyShot(1), ...over });

  it('warns when the prompts are cleared but listed cards remain', () => {
    const view = mount(ShotAssets, { props: { shot: shot({ refIds: ['id-林', 'id-长街'] }), assets: cards }, global });
    expect(view.find('.sa-warn').text()).toContain('提示词已清空但仍有 2 个引用：来自');
    expect(view.findAll('.sa-head').map((h) => h.text())).toEqual(['角色（1）', '场景（1）', '道具（0）', '音色（0）']);
  });

  it('groups mentioned cards by type, marks over-limit ones and says what to do without any', async () => {
    const view = mount(ShotAssets, {
      props: { shot: shot({ content: '@林 对 @声 说', refIds: ['id-长街'] }), assets: cards, overLimitIds: ['id-林'] },
      global,
    });
    expect(view.find('.sa-warn').exists()).toBe(false);
    const buttons = view.findAll('.sa-card');
    expect(buttons.map((b) => [b.text(), b.attributes('aria-label')])).toEqual([
      ['林', '林（图片与视频模型都不发送：超上限或无可用图）'],
      ['声', '声（音色：正文 @ 它时随视频发送参考音频）　点开在资产库编辑'],
    ]);
    await buttons[0]!.trigger('click');
    expect(view.emitted('edit')?.[0]?.[0]).toMatchObject({ name: '林' });
    await view.find('.sa-manage').trigger('click');
    expect(view.emitted('manage')).toHaveLength(1);

    const empty = mount(ShotAssets, { props: { shot: shot({ content: '空镜' }), assets: cards }, global });
    expect(empty.find('.sa-empty').text()).toContain('本镜暂无引用资产。');
  });
});
