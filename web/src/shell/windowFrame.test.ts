import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { mayStartDrag, startWindowDrag } from './windowFrame';

afterEach(() => {
  setTransport(null);
  document.body.innerHTML = '';
});

describe('window dragging', () => {
  it('starts only from the primary button on plain areas', () => {
    document.body.innerHTML = `
      <header id="head">
        <span id="title">标题</span>
        <button id="btn"><span id="inner">设置</span></button>
        <input id="field">
        <div data-no-drag><span id="nodrag">帮助</span></div>
        <div class="mod-card"><b id="card">卡片</b></div>
        <span id="pointer" style="cursor: pointer">链接样式</span>
        <span id="zoom" style="cursor: zoom-in">放大</span>
      </header>`;
    const at = (id: string) => document.getElementById(id);
    const cases: Array<[EventTarget | null, number, boolean]> = [
      [at('title'), 0, true],
      [at('head'), 0, true],
      [at('title'), 2, false],
      [at('inner'), 0, false],
      [at('field'), 0, false],
      [at('nodrag'), 0, false],
      [at('card'), 0, false],
      [at('pointer'), 0, false],
      [at('zoom'), 0, false],
      [document.createTextNode('x'), 0, false],
    ];
    for (const [target, button, expected] of cases) {
      expect(mayStartDrag({ target, button }), `${(target as Element).id ?? 'text'} button ${button}`).toBe(expected);
    }
  });

  it('never drags a maximised window, and ignores a window that cannot answer', async () => {
    document.body.innerHTML = '<div id="bar">标题栏</div>';
    const target = document.getElementById('bar')!;
    const cases: Array<[() => unknown, boolean]> = [
      [() => false, true],
      [() => true, false],
      [() => {
        throw 'window gone';
      }, false],
    ];
    for (const [isMaximized, drags] of cases) {
      const host = new MemoryHost()
        .handle('plugin:window|is_maximized', isMaximized)
        .handle('plugin:window|start_dragging', () => null);
      setTransport(host);
      const e = new MouseEvent('mousedown', { button: 0, bubbles: true });
      target.addEventListener('mousedown', (ev) => void startWindowDrag(ev), { once: true });
      target.dispatchEvent(e);
      await new Promise((r) => setTimeout(r, 0));
      expect(host.calls.some((c) => c.command === 'plugin:window|start_dragging')).toBe(drags);
    }
  });
});
