import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invoke, setTransport } from './invoke';
import { TestHost } from '@tests/support/host/testHost';

// The calls below are wrong on purpose (the map refuses them at compile time):
// the host's own answers to them are what is checked.
const invokeUnchecked = invoke as (command: string, args?: Record<string, unknown>) => Promise<unknown>;

describe('invoke through the real host commands', () => {
  let host: TestHost;
  beforeAll(() => {
    host = new TestHost();
    setTransport(host);
  });
  afterAll(async () => {
    setTransport(null);
    await host.close();
  });

  it('rejects with the host error texts, unchanged', async () => {
    await expect(invokeUnchecked('Open_url', {})).rejects.toBe('Command Open_url not found');
    await expect(invokeUnchecked('open_url', { url: 5 })).rejects.toBe(
      'invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string',
    );
  });

  it('pairs concurrent answers with their requests', async () => {
    const results = await Promise.allSettled([
      invokeUnchecked('fs_read_text', { root: '/' }),
      invokeUnchecked('open_url', {}),
    ]);
    expect(results.map((r) => (r.status === 'rejected' ? r.reason : 'ok'))).toEqual([
      'invalid args `rel` for command `fs_read_text`: command fs_read_text missing required key rel',
      'invalid args `url` for command `open_url`: command open_url missing required key url',
    ]);
  });

  it('rejects at once without a bridge', async () => {
    setTransport(null);
    await expect(invoke('config_dir')).rejects.toThrow('host bridge is not available');
    setTransport(host);
  });
});
