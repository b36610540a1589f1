import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, ref } from 'vue';
import { useEscClose } from '@/shell/escStack';
import PvSelect from './PvSelect.vue';
import { selectButtonText, selectListPlacement } from './selectPlacement';
import { tip } from './tip';

const OPTIONS = [
  { v: 'a', t: '甲', group: '常用' },
  { v: 'b', t: '乙', group: '常用' },
  { v: 'c', t: '丙', group: '更多', removable: true },
];

function mountSelect(props: Record<string, unknown> = {}) {
  return mount(PvSelect, {
    props: { options: OPTIONS, ...props },
    attachTo: document.body,
    global: { directives: { tip } },
  });
}

const key = (k: string, target: EventTarget = document.activeElement ?? window) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
const activeText = () => document.querySelector('.pvsel-option.active .pvsel-option-text')?.textContent;
const listShown = () => document.querySelector('[role="listbox"]') !== null;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('PvSelect', () => {
  it('labels its button by the matching option, else the value, else the first option', () => {
    expect(selectButtonText('b', OPTIONS)).toBe('乙');
    expect(selectButtonText('gpt-x', OPTIONS)).toBe('gpt-x');
    expect(selectButtonText('', OPTIONS)).toBe('甲');
    expect(selectButtonText(undefined, [])).toBe('');
  });

  it('opens from the keyboard, moves with wrap-around and chooses with Enter', async () => {
    const w = mountSelect({ modelValue: 'zzz' });
    const button = w.find('button[role="combobox"]');
    await button.trigger('keydown', { key: 'ArrowUp' });
    await nextTick();
    // Nothing selected: Arrow Up starts on the last option.
    expect(activeText()).toBe('丙');
    expect(button.attributes('aria-expanded')).toBe('true');
    expect(w.emitted('open')).toHaveLength(1);
    key('ArrowDown');
    await nextTick();
    expect(activeText()).toBe('甲');
    key('End');
    key('ArrowUp');
    await nextTick();
    expect(activeText()).toBe('乙');
    expect(document.activeElement?.textContent).toContain('乙');
    key('Enter');
    await nextTick();
    expect(w.emitted('update:modelValue')).toEqual([['b']]);
    expect(listShown()).toBe(false);
    expect(document.activeElement).toBe(button.element);
    w.unmount();
  });

  it('shows group headings, marks the selected option and removes without choosing', async () => {
    const w = mountSelect({ modelValue: 'a' });
    await w.find('button[role="combobox"]').trigger('click');
    await nextTick();
    expect([...document.querySelectorAll('.pvsel-group')].map((g) => g.textContent)).toEqual(['常用', '更多']);
    expect(document.querySelector('[aria-selected="true"]')?.textContent).toContain('甲');
    (document.querySelector('[aria-label="删除模型 丙"]') as HTMLElement).click();
    await nextTick();
    expect(w.emitted('remove')).toEqual([['c']]);
    expect(w.emitted('update:modelValue')).toBeUndefined();
    expect(listShown()).toBe(true);
    w.unmount();
  });

  it('closes only itself on Escape inside a dialog that closes on Escape', async () => {
    const closed: string[] = [];
    const Dialog = defineComponent({
      setup() {
        useEscClose(() => closed.push('dialog'));
        const value = ref('a');
        return () => h(PvSelect, { options: OPTIONS, modelValue: value.value });
      },
    });
    const w = mount(Dialog, { attachTo: document.body, global: { directives: { tip } } });
    await w.find('button[role="combobox"]').trigger('click');
    await nextTick();
    key('Escape');
    await nextTick();
    expect(listShown()).toBe(false);
    expect(closed).toEqual([]);
    key('Escape', window);
    expect(closed).toEqual(['dialog']);
    w.unmount();
  });

  it('places the list under its button, at least 150px wide, inside the window and 120..300px high', () => {
    const view = { width: 800, height: 600 };
    const cases: Array<[{ left: number; top: number; bottom: number; width: number }, object]> = [
      [{ left: 20, top: 40, bottom: 72, width: 100 }, { left: 20, top: 76, width: 150, maxHeight: 300 }],
      [{ left: 760, top: 40, bottom: 72, width: 200 }, { left: 592, top: 76, width: 200, maxHeight: 300 }],
      [{ left: 100, top: 300, bottom: 332, width: 160 }, { left: 100, top: 336, width: 160, maxHeight: 256 }],
    ];
    for (const [button, expected] of cases) expect(selectListPlacement(button, view)).toEqual(expected);
  });

  it('opens upward when the list does not fit below and there is more room above', () => {
    const view = { width: 800, height: 600 };
    const cases: Array<[{ left: number; top: number; bottom: number; width: number }, number, object]> = [
      // A composer's select at the window's foot: a three-row list goes above.
      [{ left: 20, top: 540, bottom: 572, width: 100 }, 100, { left: 20, bottom: 64, width: 150, maxHeight: 300 }],
      // Too little room for an unknown height below: above, as tall as allowed.
      [{ left: 0, top: 500, bottom: 532, width: 900 }, Infinity, { left: 8, bottom: 104, width: 900, maxHeight: 300 }],
      // A short list that fits in the room below stays below.
      [{ left: 20, top: 440, bottom: 472, width: 100 }, 100, { left: 20, top: 476, width: 150, maxHeight: 120 }],
      // Room above is 138px: the list keeps the 120px floor but no more.
      [{ left: 20, top: 150, bottom: 182, width: 100 }, 200, { left: 20, top: 186, width: 150, maxHeight: 300 }],
      [{ left: 20, top: 150, bottom: 482, width: 100 }, 200, { left: 20, bottom: 454, width: 150, maxHeight: 138 }],
    ];
    for (const [button, listHeight, expected] of cases) expect(selectListPlacement(button, view, listHeight)).toEqual(expected);
  });

  it('closes when it becomes disabled', async () => {
    const w = mountSelect({ modelValue: 'a' });
    await w.find('button[role="combobox"]').trigger('click');
    await nextTick();
    await w.setProps({ disabled: true });
    expect(listShown()).toBe(false);
    w.unmount();
  });
});
