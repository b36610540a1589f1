import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { invoke } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { hostcallPath } from '@tests/support/host/testHost';
import { useTestKeyring } from '@tests/support/host/testKeyring';
import { normalizeApiSitesConfig } from '@/shell/appConfig';
import { resetConfigFileForTest } from '@/shell/configFile';
import { useConfigStore } from '@/shell/configStore';
import { resetRuntimeConfigForTest } from '@/shell/runtimeConfig';
import { SECRET_STORE_DOWN_TEXT, checkModelReadiness, resolveSiteOrder, useApiSitesStore } from './apiSitesStore';

// The build folder holds resources/api-site-presets beside the programs.
const resourceDir = path.dirname(hostcallPath());

function userSite(id: string, passwords: string[]): string {
  const inputs = [...passwords.map((k) => ({ key: k, label: k, type: 'password', required: true })), { key: 'base', label: 'B', type: 'url', required: true }];
  const values = Object.fromEntries([...passwords.map((k) => [k, '']), ['base', 'https://api.test']]);
  return `export const vendor = {
  id: '${id}', version: '1.0.0', name: '${id}', author: 'me',
  inputs: ${JSON.stringify(inputs)},
  inputValues: ${JSON.stringify(values)},
  models: [{ name: 'Pic', modelName: 'pic', type: 'image', mode: ['text'] }],
};
export const textRequest = () => null;
export async function imageRequest() { return []; }
export async function videoRequest() { return ''; }
`;
}

function freshStores() {
  setActivePinia(createPinia());
  return { config: useConfigStore(), sites: useApiSitesStore() };
}

beforeEach(() => {
  localStorage.clear();
  resetConfigFileForTest();
  resetRuntimeConfigForTest();
});

// The presets shipped in resources/api-site-presets; only the default media site starts on.
const PRESETS = ['deepseek', 'oiovideo', 'openai', 'openai-compatible'];

describe('resolveSiteOrder', () => {
  it.each([
    [['mysite', 'openai', 'deepseek'], ['mysite', 'openai'], ['deepseek', 'openai', 'mysite']],
    [['b', 'a', 'c', 'oiovideo'], ['c', 'gone', 'c'], ['oiovideo', 'c', 'b', 'a']],
  ])('%j with saved %j', (ids, saved, expected) => {
    expect(resolveSiteOrder(ids, saved)).toEqual(expected);
  });
});

describe('the apiSites store over the real host', () => {
  const env = useTestKeyring();
  const fx = useTestHost({ resourceDir, env });
  const appConfig = () => readFileSync(path.join(fx.host.exeDir, 'UserData', 'config', 'app-config.json'), 'utf8');
  const secretsOf = (siteId: string, inputKeys: string[]) => invoke('get_api_site_secrets', { siteId, inputKeys });

  it('lists the preset (off), keeps secrets out of the configuration and an empty password leaves the saved one', async () => {
    const { config, sites } = freshStores();
    await config.init();
    await sites.init();
    expect(sites.ready).toBe(true);
    expect(sites.errors).toEqual([]);
    expect(sites.sites.map((s) => [s.id, s.enabled])).toEqual(PRESETS.map((id) => [id, id === 'oiovideo']));

    await sites.installSource('mysite', userSite('mysite', ['apiKey', 'token']));
    await sites.setInputValues('mysite', { apiKey: 'sk-live-0123456789', token: 'tok-secret-1', base: 'https://mine.test' });
    const entry = sites.sites.find((s) => s.id === 'mysite')!;
    expect(entry.secretStatus).toEqual({ apiKey: true, token: true });
    expect(entry.secretValues).toEqual({ apiKey: 'sk-live-0123456789', token: 'tok-secret-1' });
    const written = appConfig();
    expect(written).not.toContain('sk-live-0123456789');
    expect(written).not.toContain('tok-secret-1');
    expect(JSON.parse(written).apiSites.sites.mysite.publicInputValues).toEqual({ base: 'https://mine.test' });
    expect(localStorage.getItem('palvo_cfg')).not.toContain('tok-secret-1');

    await sites.setInputValues('mysite', { apiKey: '', base: 'https://other.test' });
    expect(await secretsOf('mysite', ['apiKey'])).toEqual({ apiKey: 'sk-live-0123456789' });
    expect(config.cfg.apiSites.sites.mysite!.publicInputValues).toEqual({ base: 'https://other.test' });

    sites.setActiveModel('image', { siteId: 'mysite', modelName: 'pic' });
    expect(checkModelReadiness('image', sites.registry, config.cfg.apiSites)).toEqual({ ok: false, message: '当前图片模型已失效，请重新选择' });
    await sites.setEnabled('mysite', true);
    expect(checkModelReadiness('image', sites.registry, config.cfg.apiSites)).toEqual({ ok: true, message: '图片配置已就绪，实际请求在生成时验证' });
  });

  it('a reinstall whose manifest dropped a password input clears that secret; reserved ids are refused', async () => {
    const { config, sites } = freshStores();
    await config.init();
    await sites.init();
    await sites.installSource('mysite', userSite('mysite', ['apiKey', 'token']));
    await sites.setInputValues('mysite', { apiKey: 'key-one', token: 'token-two', base: 'https://x.test' });
    await sites.installSource('mysite', userSite('mysite', ['apiKey']));
    expect(await secretsOf('mysite', ['apiKey', 'token'])).toEqual({ apiKey: 'key-one' });
    expect(sites.sites.find((s) => s.id === 'mysite')!.secretStatus).toEqual({ apiKey: true });

    for (const id of ['autodl', 'comfyui-local']) {
      await expect(sites.installSource(id, userSite(id, ['apiKey']))).rejects.toThrow(`站点 ID「${id}」是软件内部保留的凭据名，请换一个 ID`);
    }
    await sites.deleteUserSite('mysite');
    expect(sites.sites.map((s) => s.id)).toEqual(PRESETS);
    expect(normalizeApiSitesConfig(JSON.parse(appConfig()).apiSites).sites.mysite).toBeUndefined();
  });
});

describe('the apiSites store without a keyring', () => {
  const fx = useTestHost({ resourceDir, env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orva-bus' } });

  it('still loads the sites, with one error naming those whose secrets could not be read', async () => {
    void fx;
    const { config, sites } = freshStores();
    await config.init();
    await sites.init();
    expect(sites.sites.map((s) => s.id)).toEqual(PRESETS);
    expect(sites.errors).toEqual([{ id: PRESETS.join(', '), sourceKind: 'user', message: SECRET_STORE_DOWN_TEXT }]);
    expect(sites.sites[0]!.secretStatus).toEqual({ apiKey: false });
  });
});
