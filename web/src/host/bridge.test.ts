import { afterEach, describe, expect, it, vi } from 'vitest';
import { WindowBridge, encodeBody } from './bridge';

function answer(status: number, body: BodyInit, type: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': type } });
}

describe('the window bridge', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it('posts JSON to the command address and resolves JSON, raw bytes or rejects with the text', async () => {
    const fetchMock = vi.fn<typeof fetch>();
    fetchMock
      .mockResolvedValueOnce(answer(200, '{"a":[1,"中"]}', 'application/json'))
      .mockResolvedValueOnce(answer(200, new Uint8Array([0, 255]), 'application/octet-stream'))
      .mockResolvedValueOnce(answer(400, '"Command nope not found"', 'application/json'));
    vi.stubGlobal('fetch', fetchMock);
    const bridge = new WindowBridge(window);

    await expect(bridge.invoke('fs_read_text', { root: '/r', rel: 'a.txt' })).resolves.toEqual({ a: [1, '中'] });
    const raw = await bridge.invoke('fs_read_bytes_raw', {});
    expect(raw).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(raw as ArrayBuffer)]).toEqual([0, 255]);
    await expect(bridge.invoke('nope', {})).rejects.toBe('Command nope not found');

    const [url, init] = fetchMock.mock.calls[0]!;
    expect(url).toBe('ipc://localhost/fs_read_text');
    expect(init?.method).toBe('POST');
    expect(init?.body).toBe('{"root":"/r","rel":"a.txt"}');
  });

  it('takes the host key from the top document once and sends it with every call', async () => {
    const fetchMock = vi.fn<typeof fetch>().mockResolvedValue(answer(200, 'null', 'application/json'));
    vi.stubGlobal('fetch', fetchMock);
    Object.defineProperty(window, '__orvaBridgeKey', { value: 'abc123', configurable: true });
    const bridge = new WindowBridge(window);
    expect('__orvaBridgeKey' in window).toBe(false);
    await bridge.invoke('state_dir', {});
    expect(fetchMock.mock.calls[0]![0]).toBe('ipc://localhost/state_dir?k=abc123');
    // A second bridge made later finds nothing to take.
    expect(new WindowBridge(window).address('state_dir')).toBe('ipc://localhost/state_dir');
  });

  it('encodes plug-in command names into the address', async () => {
    const fetchMock = vi.fn<typeof fetch>().mockResolvedValue(answer(200, 'null', 'application/json'));
    vi.stubGlobal('fetch', fetchMock);
    await new WindowBridge(window).invoke('plugin:app|version', {});
    expect(fetchMock.mock.calls[0]![0]).toBe('ipc://localhost/plugin%3Aapp%7Cversion');
  });

  it('delivers channel messages and broadcast events through the globals the host calls', async () => {
    const bridge = new WindowBridge(window);
    const messages: unknown[] = [];
    const marker = bridge.channel((m) => messages.push(m));
    expect(marker).toMatch(/^__CHANNEL__:\d+$/);
    const id = Number(marker.split(':')[1]);
    window.__orvaChannel?.(id, { event: 'meta' });
    window.__orvaChannel?.(id + 100, { event: 'lost' });

    const events: unknown[] = [];
    const stop = await bridge.listen('cli-log', (p) => events.push(p));
    window.__orvaEvent?.('cli-log', { id: 'a', line: 'x' });
    stop();
    window.__orvaEvent?.('cli-log', { id: 'a', line: 'after stop' });

    expect(messages).toEqual([{ event: 'meta' }]);
    expect(events).toEqual([{ id: 'a', line: 'x' }]);
  });

  it('keeps delivering after a handler throws', async () => {
    const shown = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = new WindowBridge(window);
    const messages: unknown[] = [];
    const id = Number(bridge.channel((m) => {
      if (m === 'bad') throw new Error('handler fault');
      messages.push(m);
    }).split(':')[1]);
    const events: string[] = [];
    await bridge.listen('tick', () => {
      throw new Error('first listener fault');
    });
    await bridge.listen('tick', () => events.push('second'));

    // What one host script of several calls does.
    window.__orvaChannel?.(id, 'a');
    window.__orvaChannel?.(id, 'bad');
    window.__orvaChannel?.(id, 'b');
    window.__orvaEvent?.('tick', null);

    expect(messages).toEqual(['a', 'b']);
    expect(events).toEqual(['second']);
    expect(shown).toHaveBeenCalledTimes(2);
    shown.mockRestore();
  });
});

describe('request bodies', () => {
  it('sends Blob and FormData-with-Blob bodies as bytes, never as a Blob', async () => {
    const blob = await encodeBody(new Blob(['abc'], { type: 'text/plain' }));
    expect(blob.body).toBeInstanceOf(ArrayBuffer);
    expect(blob.contentType).toBe('text/plain');

    const form = new FormData();
    form.append('file', new Blob(['xyz']), 'x.bin');
    const multipart = await encodeBody(form);
    expect(multipart.body).toBeInstanceOf(ArrayBuffer);
    expect(multipart.contentType).toMatch(/^multipart\/form-data; boundary=/);
    expect(new TextDecoder().decode(multipart.body as ArrayBuffer)).toContain('xyz');

    const bytes = await encodeBody(new Uint8Array([1, 2, 3]).subarray(1));
    expect([...new Uint8Array(bytes.body as ArrayBuffer)]).toEqual([2, 3]);
    expect(bytes.contentType).toBe('application/octet-stream');
  });
});
