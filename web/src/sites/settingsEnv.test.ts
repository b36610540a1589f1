// The settings centre's environment check and the chat agent's secret-status
// signal, fed by the real API-site store over the real host and keyring.
import path from 'node:path';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { hostcallPath } from '@tests/support/host/testHost';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { resetConfigFileForTest } from '@/shell/configFile';
import { useConfigStore } from '@/shell/configStore';
import { tip } from '@/shell/controls/tip';
import { resetRuntimeConfigForTest } from '@/shell/runtimeConfig';
import SettingsEnvTab from '@/shell/settings/SettingsEnvTab.vue';
import { settingsHooks } from '@/shell/settings/settingsHooks';
import { secretStatusKey, setModelReadiness, setSecretStatusSource } from '@/shell/sitesAccess';
import { useApiSitesStore } from './apiSitesStore';
import { installSites } from './install';

const resourceDir = path.dirname(hostcallPath());

const SITE = `export const vendor = {
  id: 'mysite', version: '1.0.0', name: '我的站点', author: 'me',
  inputs: [{ key: 'apiKey', label: 'Key', type: 'password', required: true }],
  inputValues: { apiKey: '' },
  models: [
    { name: '绘图一号', modelName: 'pic-1', type: 'image', mode: ['text'] },
    { name: '短片', modelName: 'vid-1', type: 'video', mode: ['text'], audio: false, durationResolutionMap: [{ duration: [5], resolution: ['720p'] }] },
    { name: '对话', modelName: 'chat-1', type: 'text', think: false },
  ],
};
export const textRequest = () => null;
export async function imageRequest() { return []; }
export async function videoRequest() { return ''; }
`;

describe('the environment check of the settings centre', () => {
  const env = useTestKeyring();
  useTestHost({ resourceDir, env });
  beforeEach(() => {
    localStorage.clear();
    resetConfigFileForTest();
    resetRuntimeConfigForTest();
  });
  afterEach(() => {
    settingsHooks.modelStatus = null;
    setModelReadiness(null);
    setSecretStatusSource(null);
    document.body.innerHTML = '';
  });

  async function start() {
    const pinia = createPinia();
    setActivePinia(pinia);
    await useConfigStore().init();
    await installSites(pinia);
    return { sites: useApiSitesStore(), config: useConfigStore() };
  }

  async function rows() {
    const w = mount(SettingsEnvTab, { attachTo: document.body, global: { directives: { tip } } });
    await w.findAll('button').find((b) => b.text() === '开始检测')!.trigger('click');
    // The local tools are probed through the host first.
    await vi.waitFor(() => expect(w.findAll('button').some((b) => b.text() === '开始检测')).toBe(true), { timeout: 10000 });
    await flushPromises();
    const out = w.findAll('.st-block')[1]!.findAll('.st-item').map((li) => li.findAll('span').map((s) => s.text()));
    w.unmount();
    return out;
  }

  it('names the chosen models of a configured site and says they are ready', async () => {
    const { sites, config } = await start();
    await sites.installSource('mysite', SITE);
    await sites.setEnabled('mysite', true);
    const before = secretStatusKey();
    await sites.setInputValues('mysite', { apiKey: 'sk-env-0123456789' });
    // The chat agent re-syncs on this signal: a saved key changes it.
    expect(secretStatusKey()).not.toBe(before);
    sites.setActiveModel('image', { siteId: 'mysite', modelName: 'pic-1' });
    sites.setActiveModel('video', { siteId: 'mysite', modelName: 'vid-1' });
    sites.setActiveModel('text', { siteId: 'mysite', modelName: 'chat-1' });
    expect(await rows()).toEqual([
      ['图片', '我的站点 / 绘图一号', '✓ 图片配置已就绪，实际请求在生成时验证'],
      ['视频', '我的站点 / 短片', '✓ 视频配置已就绪，实际请求在生成时验证'],
      ['文本', '我的站点 / 对话', '✓ 文本配置已就绪，实际请求在生成时验证'],
    ]);

    // A model the site no longer offers.
    config.cfg.apiSites.activeModels.image = { siteId: 'mysite', modelName: 'pic-0' };
    expect((await rows())[0]).toEqual(['图片', '模型已失效', '✕ 当前图片模型已失效，请重新选择']);
  });

  it('says no model is chosen when none is', async () => {
    await start();
    expect(await rows()).toEqual([
      ['图片', '未选择模型', '✕ 未选择图片模型，请先到「API 站点」设置'],
      ['视频', '未选择模型', '✕ 未选择视频模型，请先到「API 站点」设置'],
      ['文本', '未选择模型', '✕ 未选择文本模型，请先到「API 站点」设置'],
    ]);
  });
});
