import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { tip } from '@/shell/controls/tip';
import { resetConfigFileForTest } from '@/shell/configFile';
import { useConfigStore } from '@/shell/configStore';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import SettingsCenterModal from './SettingsCenterModal.vue';
import { settingsHooks } from './settingsHooks';

describe('the settings centre', () => {
  useTestHost();
  beforeEach(() => {
    localStorage.clear();
    resetToastsForTest();
    resetConfigFileForTest();
    setActivePinia(createPinia());
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const open = async (initialTab = 'base') => {
    const w = mount(SettingsCenterModal, { props: { initialTab }, attachTo: document.body, global: { directives: { tip } } });
    await flushPromises();
    return w;
  };
  const configFile = async () => path.join(await invoke('config_dir'), 'app-config.json');
  const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text)!;

  it('opens the asked tab, and the base tab for an unknown one', async () => {
    const cases: Array<[string, string]> = [
      ['env', '环境监测'],
      ['data', '存储数据'],
      ['nowhere', '基础设置'],
    ];
    for (const [initial, label] of cases) {
      const w = await open(initial);
      expect(w.find('[role="tab"][aria-selected="true"]').text()).toBe(label);
      w.unmount();
    }
  });

  it('saves the theme at once when a card is chosen, and the edits with "保存设置"', async () => {
    const w = await open();
    await w.findAll('.theme-card').find((c) => c.text().includes('宣纸'))!.trigger('click');
    const file = await configFile();
    // The write goes through the host process; give a loaded machine time.
    await vi.waitFor(() => expect(JSON.parse(readFileSync(file, 'utf8')).theme).toBe('cream'), { timeout: 5000 });
    expect(w.find('.theme-card.on').text()).toContain('宣纸');

    await button(w, '自定义代理').trigger('click');
    const [hostField, portField] = w.findAll('.proxy-grid input');
    expect([(hostField!.element as HTMLInputElement).value, (portField!.element as HTMLInputElement).value]).toEqual([
      '127.0.0.1',
      '7890',
    ]);
    await portField!.setValue('1081');
    expect(w.find('.proxy-grid code').text()).toBe('http://127.0.0.1:1081');
    await button(w, '保存设置').trigger('click');
    await vi.waitFor(() => expect(toastList).toHaveLength(1), { timeout: 5000 });
    const saved = JSON.parse(readFileSync(await configFile(), 'utf8'));
    expect([saved.netMode, saved.proxyUrl]).toEqual(['proxy', 'http://127.0.0.1:1081']);
    expect(toastList.map((t) => t.msg)).toEqual(['设置已保存']);
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('stays open and says why when the save fails', async () => {
    // A folder where the file must go: the write cannot replace it.
    mkdirSync(await configFile(), { recursive: true });
    const w = await open();
    await button(w, '保存设置').trigger('click');
    await vi.waitFor(() => expect(toastList).toHaveLength(1));
    expect(w.emitted('close')).toBeUndefined();
    expect(toastList).toHaveLength(1);
    expect(toastList[0]!.type).toBe('err');
    expect(toastList[0]!.msg).toMatch(/^保存失败：.+/);
  });

  it('says the update check failure prefix once, also when the host text carries it', async () => {
    const failures: unknown[] = ['检查更新失败：服务器返回 HTTP 404', new Error('网络不通')];
    const real = settingsHooks.checkForUpdate;
    try {
      const w = await open('data');
      // The host's check is replaced by one that fails as the host's and the network's do.
      settingsHooks.checkForUpdate = () => Promise.reject(failures.shift());
      await flushPromises();
      const shown: string[][] = [];
      for (let i = 0; i < 2; i++) {
        await button(w, '检查更新').trigger('click');
        await vi.waitFor(() => expect(toastList.at(-1)?.id).toBe(i + 1));
        shown.push([toastList.at(-1)!.msg, toastList.at(-1)!.type]);
        await flushPromises();
      }
      expect(shown).toEqual([
        ['检查更新失败：服务器返回 HTTP 404', 'err'],
        ['检查更新失败：网络不通', 'err'],
      ]);
    } finally {
      settingsHooks.checkForUpdate = real;
    }
  });

  it('shows a proxy with credentials without them, and masks them in the shown address', async () => {
    const store = useConfigStore();
    store.apply({ netMode: 'proxy', proxyUrl: 'http://alice:s3cret@10.1.1.1:8080' });
    const w = await open();
    expect(w.html()).not.toContain('s3cret');
    expect(w.find('.proxy-grid code').text()).toBe('http://10.1.1.1:8080');
    // The stored value stays until a field is edited.
    expect(store.cfg.proxyUrl).toBe('http://alice:s3cret@10.1.1.1:8080');
  });
});
