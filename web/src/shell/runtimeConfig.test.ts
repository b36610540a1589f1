import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { normalizeAppConfig } from './appConfig';
import { relayBaseUrl, resetRuntimeConfigForTest, setRuntimeConfig } from './runtimeConfig';

const setPageUrl = (url: string) => (window as unknown as { happyDOM: { setURL(u: string): void } }).happyDOM.setURL(url);

describe('relayBaseUrl', () => {
  afterEach(() => {
    setTransport(null);
    resetRuntimeConfigForTest();
  });

  it.each([
    ['proxy mode uses the proxy without trailing slashes', { netMode: 'proxy', proxyUrl: 'http://10.0.0.2:8080//' }, 'https://example.org/', 'http://10.0.0.2:8080'],
    ['proxy mode with an empty proxy falls back to a local origin', { netMode: 'proxy', proxyUrl: '' }, 'http://127.0.0.1:5173/app', 'http://127.0.0.1:5173'],
    ['direct mode on a local development server uses its origin', {}, 'http://localhost:5173/', 'http://localhost:5173'],
    ['direct mode on another origin has no relay', {}, 'https://example.org/', ''],
  ])('%s', (_name, cfg, pageUrl, expected) => {
    setPageUrl(pageUrl);
    setRuntimeConfig(normalizeAppConfig(cfg));
    expect(relayBaseUrl()).toBe(expected);
  });

  it('is empty in the host and before the configuration is set', () => {
    setPageUrl('http://localhost:5173/');
    expect(relayBaseUrl()).toBe('');
    setRuntimeConfig(normalizeAppConfig({ netMode: 'proxy', proxyUrl: 'http://10.0.0.2:8080' }));
    setTransport(new MemoryHost());
    expect(relayBaseUrl()).toBe('');
  });
});
