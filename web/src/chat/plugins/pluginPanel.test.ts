// The plug-in panel's tab strip and events (browser mode: no host needed).
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setSessionIndexSource } from '@/agent/sessions/sessionIndexAccess';
import PluginPanel from './PluginPanel.vue';

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  document.body.innerHTML = '';
});
afterEach(() => setSessionIndexSource(null));

const selected = (w: ReturnType<typeof mount>) => w.get('.pp-head [role="tab"][aria-selected="true"]');

describe('PluginPanel', () => {
  it('moves between its four tabs with arrows, Home and End, the focus following', async () => {
    const w = mount(PluginPanel, { props: { productLine: 'comic' }, global: { directives: { tip: {} } }, attachTo: document.body });
    expect(w.findAll('.pp-head [role="tab"]').map((t) => t.text())).toEqual(['技能', '进化', '个性化', 'MCP 插件中心']);
    const press = async (key: string) => {
      await selected(w).trigger('keydown', { key });
      await flushPromises();
      return [selected(w).text(), document.activeElement?.id];
    };
    expect(await press('ArrowLeft')).toEqual(['MCP 插件中心', 'pp-tab-mcp']);
    expect(w.find('.plugin-center').exists()).toBe(true);
    expect(await press('ArrowRight')).toEqual(['技能', 'pp-tab-skills']);
    expect(w.find('.skill-manager').exists()).toBe(true);
    expect(await press('End')).toEqual(['MCP 插件中心', 'pp-tab-mcp']);
    expect(await press('Home')).toEqual(['技能', 'pp-tab-skills']);
    expect(await press('ArrowRight')).toEqual(['进化', 'pp-tab-evolve']);
    expect(await press('Tab')).toEqual(['进化', 'pp-tab-evolve']);
    w.unmount();
  });

  it('passes an opened session on and closes; Esc and the close button close', async () => {
    setSessionIndexSource(() => [{ id: 's1', kind: 'chat', title: '分镜讨论', search: '' }]);
    const w = mount(PluginPanel, { props: { initialTab: 'personal' }, global: { directives: { tip: {} } }, attachTo: document.body });
    await flushPromises();
    await w.findAll('.memory-modal [role="tab"]').find((t) => t.text() === '搜索历史')!.trigger('click');
    await w.get('input[name="session-search"]').setValue('分镜');
    await w.get('.mm-hit').trigger('click');
    expect(w.emitted('open-session')).toEqual([['s1']]);
    expect(w.emitted('close')).toHaveLength(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(w.emitted('close')).toHaveLength(2);
    await w.findAll('button').find((b) => b.text() === '返回对话（Esc）')!.trigger('click');
    expect(w.emitted('close')).toHaveLength(3);
    w.unmount();
  });
});
