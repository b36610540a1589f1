import { afterEach, describe, expect, it } from 'vitest';
import { isDesktopHost, listen, openChannel, pluginInvoke, setTransport } from './invoke';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { hostPlatform, hostSeparator, joinHostPath, loadHostPlatform, resetHostPlatformForTest } from './platform';
import { useTestHost } from '@tests/support/host/testHostFixture';

afterEach(() => resetHostPlatformForTest());

describe('host platform and paths', () => {
  it('joins with "/" until the platform is known, and with "\\" on Windows', async () => {
    expect(joinHostPath('/data/', '/skill-data', '', 'a.json')).toBe('/data/skill-data/a.json');
    expect(joinHostPath('/', 'x')).toBe('/x');
    const host = new MemoryHost().handle('plugin:app|platform', () => 'windows');
    setTransport(host);
    expect(await loadHostPlatform()).toBe('windows');
    expect(await loadHostPlatform()).toBe('windows');
    expect(host.calls).toHaveLength(1);
    expect(hostSeparator()).toBe('\\');
    expect(joinHostPath('D:\\KSPV-data\\', 'skill-data', '.logs')).toBe('D:\\KSPV-data\\skill-data\\.logs');
    setTransport(null);
  });

  it('asks again after a failed answer', async () => {
    let answer: string | Error = new Error('not yet');
    const host = new MemoryHost().handle('plugin:app|platform', () => {
      if (answer instanceof Error) throw answer;
      return answer;
    });
    setTransport(host);
    expect(await loadHostPlatform()).toBeNull();
    answer = 'linux';
    expect(await loadHostPlatform()).toBe('linux');
    expect(hostPlatform()).toBe('linux');
    setTransport(null);
  });
});

describe('host module without a bridge', () => {
  it('is not the desktop host: calls reject, listening is a no-op, channels throw', async () => {
    setTransport(null);
    expect(isDesktopHost()).toBe(false);
    await expect(pluginInvoke('app', 'version')).rejects.toThrow('host bridge is not available');
    const stop = await listen('cli-log', () => {});
    expect(stop()).toBeUndefined();
    expect(() => openChannel(() => {})).toThrow('host bridge is not available');
  });
});

describe('host module over the real host', () => {
  const fx = useTestHost();

  it('is the desktop host; an in-memory layer answers what it handles and passes the rest on', async () => {
    expect(isDesktopHost()).toBe(true);
    const mem = new MemoryHost(fx.host).handle('plugin:app|platform', () => 'linux');
    setTransport(mem);
    expect(await loadHostPlatform()).toBe('linux');
    expect(await pluginInvoke('app', 'platform')).toBe('linux');
    const dir = await mem.invoke('ws_default_root', { name: '.logs', customRoot: fx.dir });
    expect(dir).toBe(`${fx.dir}/skill-data/.logs`);
    await expect(mem.invoke('fs_read_text', { root: fx.dir, rel: 'missing.txt' })).rejects.toBe(
      'No such file or directory (os error 2)',
    );
    expect(mem.calls.map((c) => c.command)).toEqual(['plugin:app|platform', 'plugin:app|platform', 'ws_default_root', 'fs_read_text']);
  });
});
