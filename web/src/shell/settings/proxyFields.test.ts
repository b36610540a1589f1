import { describe, expect, it } from 'vitest';
import { shownProxyHost, splitProxyUrl, withProxyHost, withProxyPort, withoutCredentials } from './proxyFields';

describe('proxy fields', () => {
  it('splits the address into the shown host and port', () => {
    const cases: Array<[string, string, string]> = [
      ['http://127.0.0.1:1080/', '127.0.0.1', '1080'],
      ['https://proxy.lan:3128/path', 'proxy.lan', '3128'],
      ['10.0.0.2', '10.0.0.2', ''],
      ['http://localhost:7890', '127.0.0.1', '7890'],
      ['', '127.0.0.1', ''],
      ['http://alice:s3cret@10.1.1.1:8080', '10.1.1.1', '8080'],
    ];
    for (const [url, host, port] of cases) {
      expect([shownProxyHost(url), splitProxyUrl(url).port], url).toEqual([host, port]);
    }
  });

  it('writes back http://host:port after any edit, with defaults for empty fields', () => {
    const cases: Array<[string, 'host' | 'port', string, string]> = [
      ['http://127.0.0.1:1080/', 'port', '1081', 'http://127.0.0.1:1081'],
      ['https://proxy.lan:3128/path', 'host', 'gw.lan', 'http://gw.lan:3128'],
      ['http://proxy.lan', 'host', '', 'http://127.0.0.1:7890'],
      ['http://proxy.lan:3128', 'port', '', 'http://proxy.lan:7890'],
      ['', 'port', '9000', 'http://127.0.0.1:9000'],
    ];
    for (const [url, field, value, expected] of cases) {
      const next = field === 'host' ? withProxyHost(url, value) : withProxyPort(url, value);
      expect(next, `${url} ${field}=${value}`).toBe(expected);
    }
  });

  it('never shows the credentials of an address', () => {
    expect(withoutCredentials('http://alice:s3cret@10.1.1.1:8080/')).toBe('http://10.1.1.1:8080/');
    expect(withoutCredentials('alice:s3cret@10.1.1.1:8080')).toBe('10.1.1.1:8080');
    expect(withoutCredentials('http://127.0.0.1:7890')).toBe('http://127.0.0.1:7890');
  });
});
