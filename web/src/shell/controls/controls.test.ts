import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, withDirectives } from 'vue';
import { type OpenWork, type ProjectsAccess, setProjectsAccess } from '@/shell/projectsAccess';
import ContextMenuHost from './ContextMenuHost.vue';
import { menuItemsFor, menuPosition } from './contextMenu';
import ImageViewer from './ImageViewer.vue';
import { placeTip, tip } from './tip';

afterEach(() => {
  document.body.innerHTML = '';
  window.getSelection()?.removeAllRanges();
  setProjectsAccess(null);
});

describe('the context menu', () => {
  const field = (html: string) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild as HTMLInputElement;
  };
  const items = (target: EventTarget) => menuItemsFor(target).map((i) => `${i.label}${i.disabled ? '(off)' : ''}`);

  it('offers field edits by selection and lock, the copy of a page selection, and nothing else', () => {
    const readOnly = field('<input readonly value="只读内容">');
    readOnly.setSelectionRange(0, 2);
    expect(items(readOnly)).toEqual(['剪切(off)', '复制', '粘贴(off)', '全选']);
    const empty = field('<textarea></textarea>');
    expect(items(empty)).toEqual(['剪切(off)', '复制(off)', '粘贴', '全选(off)']);

    document.body.innerHTML = '<p>一段<b>普通</b>文字</p>';
    const bold = document.querySelector('b')!;
    expect(items(bold)).toEqual([]);
    window.getSelection()!.selectAllChildren(bold);
    expect(items(bold)).toEqual(['复制']);
  });

  it('keeps the menu 8px inside the window', () => {
    const view = { width: 800, height: 600 };
    expect(menuPosition(100, 100, 4, view)).toEqual({ left: 100, top: 100 });
    expect(menuPosition(790, 590, 4, view)).toEqual({ left: 642, top: 456 });
    expect(menuPosition(-5, 0, 1, view)).toEqual({ left: 8, top: 8 });
  });

  it('takes over every right-click and shows no menu on plain text', async () => {
    const w = mount(ContextMenuHost, { attachTo: document.body });
    const p = document.createElement('p');
    p.textContent = '纯文字';
    document.body.appendChild(p);
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 });
    p.dispatchEvent(plain);
    await nextTick();
    expect(plain.defaultPrevented).toBe(true);
    expect(document.querySelector('[role="menu"]')).toBeNull();

    const input = document.createElement('input');
    input.value = 'abc';
    document.body.appendChild(input);
    input.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    await nextTick();
    expect([...document.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent?.trim())).toEqual(['剪切', '复制', '粘贴', '全选']);
    (document.querySelectorAll('[role="menuitem"]')[3] as HTMLButtonElement).click();
    await flushPromises();
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 3]);
    w.unmount();
  });
});

describe('the tooltip', () => {
  const anchor = (left: number, top: number) => ({ left, top, right: left + 40, bottom: top + 20, width: 40, height: 20 });
  const view = { width: 800, height: 600 };
  const size = { width: 100, height: 30 };

  it('flips at the window edges and stays 4px inside', () => {
    expect(placeTip(anchor(300, 200), size, view, 'top')).toEqual({ left: 270, top: 162 });
    expect(placeTip(anchor(300, 10), size, view, 'top')).toEqual({ left: 270, top: 38 });
    expect(placeTip(anchor(300, 570), size, view, 'bottom')).toEqual({ left: 270, top: 532 });
    expect(placeTip(anchor(2, 200), size, view, 'top')).toEqual({ left: 4, top: 162 });
    expect(placeTip(anchor(300, 200), size, view, 'right')).toEqual({ left: 348, top: 195 });
  });

  it('names the element by its tooltip unless it has a name of its own', async () => {
    const Host = defineComponent({
      props: { text: { type: String, default: '' }, own: { type: String, default: undefined } },
      setup: (props) => () =>
        withDirectives(h('button', { 'aria-label': props.own, title: 'old' }), [[tip, props.text]]),
    });
    const plain = mount(Host, { props: { text: '设置' } });
    const button = plain.find('button');
    expect(button.attributes('aria-label')).toBe('设置');
    expect(button.attributes('title')).toBeUndefined();
    await plain.setProps({ text: '关闭' });
    expect(button.attributes('aria-label')).toBe('关闭');
    await plain.setProps({ text: '  ' });
    expect(button.attributes('aria-label')).toBeUndefined();

    const named = mount(Host, { props: { text: '设置', own: '打开设置中心' } });
    expect(named.find('button').attributes('aria-label')).toBe('打开设置中心');
  });
});

describe('the image viewer', () => {
  const works = (urls: Record<string, string>): ProjectsAccess =>
    ({
      current: () => ({ id: 'w1', name: '作品' }) as OpenWork,
      blobUrl: async (_pid: string, key: string) => urls[key] ?? null,
    }) as unknown as ProjectsAccess;
  const caption = (w: ReturnType<typeof mount>) => w.find('.viewer-caption').text();

  it('stops after one pass when no key resolves and shows the placeholder', async () => {
    setProjectsAccess(works({}));
    const items = [{ key: 'a.png' }, { key: 'b.png' }, { key: 'c.png' }];
    const w = mount(ImageViewer, { props: { items, loop: true }, global: { directives: { tip } } });
    await flushPromises();
    expect(w.find('.viewer-missing').text()).toBe('该版本媒体暂不可用');
    expect(w.emitted('select')).toBeUndefined();
    w.unmount();
  });

  it('moves on from an unresolvable key, shows videos by name and stops at the ends without loop', async () => {
    setProjectsAccess(works({ 'b.png': 'asset://b.png', 'c.mp4': 'asset://c.mp4' }));
    const items = [{ key: 'a.png', label: '甲' }, { key: 'b.png', label: '乙' }, { key: 'c.mp4', label: '丙' }];
    const looped = mount(ImageViewer, { props: { items, loop: true }, global: { directives: { tip } } });
    await flushPromises();
    expect(caption(looped)).toBe('乙 · 2/3');
    looped.unmount();

    const w = mount(ImageViewer, { props: { items, initialIndex: 2, start: 0 }, global: { directives: { tip } } });
    await flushPromises();
    expect(w.find('video').attributes('src')).toBe('asset://c.mp4');
    expect(w.find('.viewer-nav.next').attributes('disabled')).toBeDefined();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft' }));
    await flushPromises();
    expect(w.emitted('select')).toEqual([['b.png']]);
    expect(w.find('img').attributes('src')).toBe('asset://b.png');
    await w.setProps({ items: items.slice(0, 1) });
    await flushPromises();
    expect(caption(w)).toBe('甲');
    w.unmount();
  });
});
