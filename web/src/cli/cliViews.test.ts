// The platform list and the Dreamina view against a scripted host: the site
// footer, an install that fails, and a login that expires.
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { tip } from '@/shell/controls/tip';
import { answerDialog, dialogSlot } from '@/shell/dialogs/dialogSlot';
import { resetToastsForTest, toastList } from '@/shell/toasts';
import { resetServiceAddressesForTest } from '@/shell/serviceAddresses';
import { useApiSitesStore } from '@/sites/apiSitesStore';
import type { RegistryEntry } from '@/sites/siteRegistry';
import CliConfigPanel from './CliConfigPanel.vue';
import CliPlatformJimeng from './CliPlatformJimeng.vue';
import CliPlatformLibtv from './CliPlatformLibtv.vue';
import { cliInstallState, resetCliInstallStateForTest } from './cliInstallState';

let host: MemoryHost;
let runs: string[][];
let loggedIn: boolean;

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
  resetServiceAddressesForTest();
  resetCliInstallStateForTest();
  runs = [];
  loggedIn = false;
  host = new MemoryHost()
    .handle('plugin:app|service_addresses', () => ({ dreaminaInstallScriptUrl: 'https://vendor.example/cli', dreaminaInstallScriptSha256: '' }))
    .handle('plugin:event|listen', () => 1)
    .handle('dreamina_resolve', () => '/home/u/bin/dreamina')
    .handle('dreamina_local_version', () => '')
    .handle('open_url', () => null)
    .handle('run_dreamina', (a) => {
      const args = a.args as string[];
      runs.push(args);
      if (args[0] === 'user_credit') return loggedIn ? { code: 0, stdout: '{"user_name":"小明","total_credit":88}', stderr: '' } : { code: 1, stdout: '', stderr: '未登录' };
      if (args[0] === 'login' && args[1] === '--headless') {
        return { code: 0, stdout: 'verification_uri: https://vendor.example/device\nuser_code: QX-7\ndevice_code: d1\nexpires_at: soon\n', stderr: '' };
      }
      return { code: 1, stdout: '', stderr: 'pending' };
    });
  setTransport(host);
});

afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const mountJimeng = async () => {
  const w = mount(CliPlatformJimeng, { props: { siteInstalled: false }, attachTo: document.body, global: { directives: { tip } } });
  await flushPromises();
  return w;
};
const button = (w: ReturnType<typeof mount>, text: string) => w.findAll('button').find((b) => b.text() === text);

describe('the platform list', () => {
  it('counts a platform site only when the user installed it', async () => {
    const store = useApiSitesStore();
    const entry = (sourceKind: string) => ({ id: 'dreamina', sourceKind, vendor: { models: [] } }) as unknown as RegistryEntry;
    store.registry = { sites: [entry('preset')], errors: [] };
    const w = mount(CliConfigPanel, { global: { directives: { tip } } });
    const foot = () => w.find('[data-platform="jimeng"] .cli-card-foot').text();
    expect(foot()).toBe('需上传站点 TS · 配置 →');
    store.registry = { sites: [entry('user')], errors: [] };
    await flushPromises();
    expect(foot()).toBe('站点已安装 · 配置 →');
    expect(w.find('[data-platform="libtv"] .cli-card-foot').text()).toBe('需上传站点 TS · 配置 →');
  });
});

describe('the Dreamina view', () => {
  it('shows the exit code of a failed install over the fresh look, and opens the log', async () => {
    host.handle('dreamina_resolve', () => Promise.reject('未找到 dreamina 可执行文件，请先点「安装」按官方脚本安装即梦 CLI'));
    let started: Record<string, unknown> | null = null;
    host.handle('run_terminal_stream', (a) => void (started = a));
    const w = await mountJimeng();
    expect(w.find('.cv-status').text()).toBe('CLI 未安装');
    await button(w, '安装')!.trigger('click');
    await flushPromises();
    expect(dialogSlot.value?.message).toBe('将从 https://vendor.example/cli 下载并运行官方安装脚本，继续？');
    answerDialog(true);
    await flushPromises();
    expect(started).toMatchObject({ cwd: '', shell: 'bash' });
    const id = cliInstallState.jimeng.streamId;
    expect(id).toMatch(/^dm-install-/);
    expect(button(w, '安装中…')?.attributes('disabled')).toBeDefined();
    host.emit('cli-log', { id, line: 'downloading' });
    host.emit('cli-log', { id: 'someone-else', line: 'not ours' });
    host.emit('cli-done', { id, code: 2 });
    await flushPromises();
    expect(w.find('.cv-error').text()).toBe('安装脚本失败（退出码 2），请展开运行记录查看原因');
    expect(w.find('.cv-log').attributes('open')).toBeDefined();
    expect(w.find('.cv-log summary').text()).toBe('运行记录（1 行）');
    expect(w.find('.cv-log-box').text()).toBe('downloading');
  });

  it('logs in: code and QR shown, Escape cancels; a login whose expiry does not parse ends after 300 s', async () => {
    vi.useFakeTimers();
    const w = await mountJimeng();
    expect(w.find('.cv-status').text()).toBe('CLI 已安装 · 未登录');
    await button(w, '登录')!.trigger('click');
    await vi.advanceTimersByTimeAsync(10);
    expect(w.find('.cv-code-value').text()).toBe('QX-7');
    expect(w.find('.cv-countdown').text()).toBe('· 300s 后过期');
    expect(w.find('.cv-wait').text()).toBe('等待浏览器授权完成…');
    // The QR image needs a canvas, which the test page lacks; the end-to-end walk checks it.
    expect(w.find('.cv-qr summary').text()).toBe('备用：手机扫码（抖音/微信常被判非法，不推荐）');
    expect(host.calls.some((c) => c.command === 'open_url' && c.args.url === 'https://vendor.example/device')).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(w.find('.cv-login').exists()).toBe(false);

    await button(w, '登录')!.trigger('click');
    await vi.advanceTimersByTimeAsync(299_000);
    expect(w.find('.cv-countdown').text()).toBe('· 1s 后过期');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(w.find('.cv-login').exists()).toBe(false);
    expect(w.find('.cv-error').text()).toBe('登录授权已过期，请重新发起');
    // Polls ran now and every 28 s, each with its 40 s limit in the host.
    expect(runs.filter((r) => r[1] === 'checklogin').length).toBeGreaterThanOrEqual(10);
  });

  it('a poll that sees the login ends the box with the name and credit', async () => {
    vi.useFakeTimers();
    const w = await mountJimeng();
    await button(w, '登录')!.trigger('click');
    loggedIn = true;
    await vi.advanceTimersByTimeAsync(10);
    expect(w.find('.cv-login').exists()).toBe(false);
    expect(w.find('.cv-notice').text()).toBe('登录成功：小明 · 积分 88');
    expect(w.find('.cv-status').text()).toBe('CLI 已登录');
    expect(localStorage.getItem('palvo.dreamina.loggedIn')).toBe('true');
  });
});

describe('installs outlive the view', () => {
  it('keeps the running install and its log across leaving and reopening the view', async () => {
    host.handle('dreamina_resolve', () => Promise.reject('未找到'));
    host.handle('run_terminal_stream', () => null);
    const first = await mountJimeng();
    await button(first, '安装')!.trigger('click');
    await flushPromises();
    answerDialog(true);
    await flushPromises();
    const id = cliInstallState.jimeng.streamId;
    host.emit('cli-log', { id, line: 'step 1' });
    first.unmount();
    host.emit('cli-log', { id, line: 'step 2' });
    const again = await mountJimeng();
    expect(button(again, '安装中…')?.attributes('disabled')).toBeDefined();
    expect(again.find('.cv-log summary').text()).toBe('运行记录（2 行）● 进行中');
    host.emit('cli-done', { id, code: 0 });
    await flushPromises();
    expect(cliInstallState.jimeng.running).toBe(false);
    expect(button(again, '安装')?.attributes('disabled')).toBeUndefined();
  });
});

describe('the LibTV view', () => {
  it('shows the account, keeps the installer off on Linux, and uninstalls with the fixed command after confirming', async () => {
    let installed = true;
    const terminal: Array<Record<string, unknown>> = [];
    host
      .handle('state_dir', () => '/state')
      .handle('fs_ensure_dir', (a) => `${a.root}/${a.rel}`)
      .handle('libtv_resolve', () => (installed ? '/home/u/.libtv/libtv' : Promise.reject('未找到 libtv 可执行文件')))
      .handle('run_libtv', (a) => {
        const args = a.args as string[];
        if (args[0] === '--version') return { code: 0, stdout: 'libtv 0.9.3\nbuild 7\n', stderr: '' };
        return { code: 0, stdout: '\uFEFF{"user":{"nickname":"小画","id":7}}', stderr: '' };
      })
      .handle('run_terminal', (a) => {
        terminal.push(a);
        installed = false;
        return { code: 0, stdout: '', stderr: '' };
      });
    const w = mount(CliPlatformLibtv, { props: { siteInstalled: true }, attachTo: document.body, global: { directives: { tip } } });
    await flushPromises();
    expect(w.find('.cv-status').text()).toBe('CLI 已登录');
    expect(w.findAll('.cv-chip').map((c) => c.text())).toEqual(['账号小画', 'ID7']);
    expect(button(w, '更新 CLI')?.attributes('disabled')).toBeDefined();
    expect(w.find('.cv-ready').text()).toContain('画布「vave」');
    await button(w, '卸载')!.trigger('click');
    await flushPromises();
    expect(dialogSlot.value?.message).toBe('确认卸载 LibTV CLI？将删除可执行文件与本机登录态（~/.libtv），重新安装后需再次登录。');
    answerDialog(true);
    await flushPromises();
    expect(terminal).toEqual([{ root: '/state/libtv', relCwd: '', command: 'rm -f -- "$HOME/.libtv/libtv" "$HOME/.libtv/credentials.json"' }]);
    expect(w.find('.cv-status').text()).toBe('CLI 未安装');
  });
});

describe('LibTV login', () => {
  it('opens the browser login, reports the last two error lines of a failed one, and looks again', async () => {
    resetToastsForTest();
    const runs: string[][] = [];
    host
      .handle('state_dir', () => '/state')
      .handle('fs_ensure_dir', (a) => `${a.root}/${a.rel}`)
      .handle('libtv_resolve', () => '/home/u/.libtv/libtv')
      .handle('run_libtv', (a) => {
        const args = a.args as string[];
        runs.push(args);
        if (args[0] === 'login') return { code: 1, stdout: '', stderr: 'opening browser\n\n用户取消了授权\n请重新登录\n' };
        if (args[0] === 'account') return { code: 1, stdout: '', stderr: 'not logged in' };
        return { code: 0, stdout: 'libtv 0.9.3', stderr: '' };
      });
    const w = mount(CliPlatformLibtv, { props: { siteInstalled: false }, attachTo: document.body, global: { directives: { tip } } });
    await flushPromises();
    expect(w.find('.cv-status').text()).toBe('CLI 已安装 · 未登录');
    expect(w.findAll('.cv-chip').map((c) => c.text())).toEqual(['版本libtv 0.9.3']);
    runs.length = 0;
    await button(w, '登录 LibTV')!.trigger('click');
    await flushPromises();
    expect(runs[0]).toEqual(['login', 'web', '--open']);
    // One toast on screen at a time: the failure replaced the browser notice.
    expect(toastList.map((t) => [t.msg, t.type])).toEqual([['用户取消了授权 请重新登录', 'err']]);
    expect(w.find('.cv-error').text()).toBe('用户取消了授权 请重新登录');
    expect(runs.slice(1).map((r) => r[0])).toEqual(['--version', 'account']);
  });
});
