// The page's side of the framework plug-ins. The plug-ins live in the window
// program only, so the host's answers are played by a memory host here; the
// real plug-ins are driven by the end-to-end tests.
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from './invoke';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { hostFetch } from './http';
import { onCloseRequested } from './window';

const bytes = (text: string, last: boolean) => {
  const body = new TextEncoder().encode(text);
  const out = new Uint8Array(body.length + 1);
  out.set(body);
  out[body.length] = last ? 1 : 0;
  return out.buffer;
};

afterEach(() => setTransport(null));

describe('hostFetch', () => {
  it('joins the body pieces up to the one flagged last', async () => {
    const pieces = [bytes('{"a":', false), bytes('', false), bytes('1}', true)];
    const host = new MemoryHost()
      .handle('plugin:http|fetch', () => 7)
      .handle('plugin:http|fetch_send', () => ({ status: 201, statusText: 'Created', url: 'http://127.0.0.1:1/x', headers: [['x-a', 'b']], rid: 7 }))
      .handle('plugin:http|fetch_read_body', () => pieces.shift());
    setTransport(host);
    const response = await hostFetch('http://127.0.0.1:1/x', { method: 'POST', body: 'hi' });
    expect([response.status, response.url, response.headers.get('x-a')]).toEqual([201, 'http://127.0.0.1:1/x', 'b']);
    expect(await response.json()).toEqual({ a: 1 });
    expect(host.calls.find((c) => c.command === 'plugin:http|fetch')?.args).toMatchObject({
      clientConfig: { url: 'http://127.0.0.1:1/x', method: 'POST', dataText: 'hi' },
    });
  });

  it('passes the proxy in the client configuration, and none when none is given', async () => {
    const host = new MemoryHost()
      .handle('plugin:http|fetch', () => 3)
      .handle('plugin:http|fetch_send', () => ({ status: 204, statusText: 'No Content', url: 'u', headers: [], rid: 3 }));
    setTransport(host);
    await hostFetch('https://www.maker.invalid/a', { proxy: { all: 'socks5://127.0.0.1:1080' } });
    await hostFetch('https://www.maker.invalid/b');
    const configs = host.calls
      .filter((c) => c.command === 'plugin:http|fetch')
      .map((c) => (c.args as { clientConfig: Record<string, unknown> }).clientConfig);
    expect(configs[0]).toMatchObject({ url: 'https://www.maker.invalid/a', proxy: { all: 'socks5://127.0.0.1:1080' } });
    expect(configs[1]).not.toHaveProperty('proxy');
  });

  it('rejects with the host text when the address is refused, and fails the body on a broken read', async () => {
    const refused = new MemoryHost().handle('plugin:http|fetch', () => {
      throw 'url not allowed on the configured scope: https://127.0.0.1:1/';
    });
    setTransport(refused);
    await expect(hostFetch('https://127.0.0.1:1/')).rejects.toBe('url not allowed on the configured scope: https://127.0.0.1:1/');

    const broken = new MemoryHost()
      .handle('plugin:http|fetch', () => 1)
      .handle('plugin:http|fetch_send', () => ({ status: 200, statusText: 'OK', url: 'u', headers: [], rid: 1 }))
      .handle('plugin:http|fetch_read_body', () => {
        throw 'HTTP response body failed for http://127.0.0.1:1';
      });
    setTransport(broken);
    const response = await hostFetch('http://127.0.0.1:1/');
    await expect(response.body!.getReader().read()).rejects.toBe('HTTP response body failed for http://127.0.0.1:1');
  });
});

describe('onCloseRequested', () => {
  it('destroys the window after the handler unless the handler prevents it', async () => {
    const host = new MemoryHost()
      .handle('plugin:event|listen', () => 1)
      .handle('plugin:event|unlisten', () => null)
      .handle('plugin:window|destroy', () => null);
    setTransport(host);
    let prevent = true;
    const stop = await onCloseRequested((event) => {
      if (prevent) event.preventDefault();
    });
    expect(host.calls.map((c) => c.command)).toContain('plugin:event|listen');
    const destroys = () => host.calls.filter((c) => c.command === 'plugin:window|destroy').length;

    host.emit('orva://close-requested', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(destroys()).toBe(0);

    prevent = false;
    host.emit('orva://close-requested', null);
    await new Promise((r) => setTimeout(r, 0));
    expect(destroys()).toBe(1);
    stop();
  });
});
