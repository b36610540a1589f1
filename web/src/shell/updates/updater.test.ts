import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { settingsHooks } from '@/shell/settings/settingsHooks';
import {
  autoUpdateQvPack,
  checkForUpdate,
  dismissUpdate,
  installUpdate,
  progressText,
  resetUpdaterForTest,
  updaterState,
  type UpdateStage,
} from './updater';

const CHECK = 'plugin:updater|check';
const INSTALL = 'plugin:updater|download_and_install';
const OFFER = { version: '9.9.9', currentVersion: '1.1.97', notes: '  修复若干问题\n', date: '2026-12-01' };

describe('updater state', () => {
  let host: MemoryHost;
  beforeEach(() => {
    resetUpdaterForTest();
    host = new MemoryHost();
    setTransport(host);
  });
  afterEach(() => setTransport(null));

  it('moves through the stages as checks and installs end', async () => {
    type Step = [string, () => Promise<unknown> | void, UpdateStage, string?];
    const fail = (text: string) => () => Promise.reject(text);
    const table: Step[] = [
      ['silent check, none offered', () => (host.handle(CHECK, () => null), checkForUpdate({ silent: true })), 'idle'],
      ['silent check fails quietly', () => (host.handle(CHECK, fail('网络错误')), checkForUpdate({ silent: true })), 'idle', ''],
      ['loud check fails in words', () => (host.handle(CHECK, fail('网络错误')), checkForUpdate()), 'error', '网络错误'],
      ['install without a handle does nothing', () => installUpdate(), 'error', '网络错误'],
      ['check finds a version', () => (host.handle(CHECK, () => OFFER), checkForUpdate()), 'available', ''],
      ['dismiss keeps the handle', () => dismissUpdate(), 'idle'],
      ['install fails with the host text', () => (host.handle(INSTALL, fail('更新包签名校验失败')), installUpdate()), 'error', '更新包签名校验失败'],
      ['retry succeeds', () => (host.handle(INSTALL, () => null), installUpdate()), 'ready', ''],
    ];
    for (const [name, act, stage, error] of table) {
      await act();
      expect(updaterState.stage, name).toBe(stage);
      if (error !== undefined) expect(updaterState.error, name).toBe(error);
    }
    expect(updaterState.notes).toBe('修复若干问题');
    expect(updaterState.currentVersion).toBe('1.1.97');
    expect(host.openChannelCount).toBe(0);
  });

  it('counts progress from the channel and ignores a second check while downloading', async () => {
    host.handle(CHECK, () => OFFER);
    await checkForUpdate();
    let release!: () => void;
    host.handle(INSTALL, (args) => {
      const marker = String(args.onEvent);
      host.send(marker, { event: 'Started', data: { contentLength: 4 * 1024 * 1024 } });
      host.send(marker, { event: 'Progress', data: { chunkLength: 1024 * 1024 } });
      return new Promise<void>((r) => (release = r));
    });
    const running = installUpdate();
    await new Promise((r) => setTimeout(r, 0));
    expect(updaterState).toMatchObject({ stage: 'downloading', downloaded: 1024 * 1024, total: 4 * 1024 * 1024 });
    expect(await checkForUpdate()).toBe(false);
    release();
    await running;
    expect(updaterState.stage).toBe('ready');
  });

  it('gives the settings centre a loud check that rejects with the failure', async () => {
    host.handle(CHECK, () => Promise.reject('检查更新失败：服务器返回 HTTP 500'));
    await expect(settingsHooks.checkForUpdate!()).rejects.toThrow('检查更新失败：服务器返回 HTTP 500');
    expect(updaterState.stage).toBe('error');
    host.handle(CHECK, () => OFFER);
    expect(await settingsHooks.checkForUpdate!()).toEqual({ kind: 'found', version: '9.9.9' });
  });

  it('writes progress with and without a total', () => {
    const MB = 1024 * 1024;
    expect(progressText(1.5 * MB, 4 * MB)).toBe('正在下载 38%（1.5 MB / 4.0 MB）');
    expect(progressText(5 * MB, 4 * MB)).toBe('正在下载 100%（5.0 MB / 4.0 MB）');
    expect(progressText(2.25 * MB, 0)).toBe('正在下载…（2.3 MB）');
  });

  it('installs a newer QV pack without asking', async () => {
    host.handle('qv_check_update', () => ({ available: true, manifest: { version: '1.2.0' } }));
    host.handle('qv_install_update', () => null);
    expect(await autoUpdateQvPack()).toBe(true);
    expect(host.calls.at(-1)).toEqual({ command: 'qv_install_update', args: { manifest: { version: '1.2.0' } } });
    host.handle('qv_check_update', () => ({ available: false }));
    expect(await autoUpdateQvPack()).toBe(false);
  });
});
