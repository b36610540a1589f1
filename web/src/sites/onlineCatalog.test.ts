import { describe, expect, it } from 'vitest';
import type { OnlineSiteCatalog, OnlineSiteEntry } from '@/host';
import { useTestHost } from '@tests/support/host/testHostFixture';
import {
  DESKTOP_ONLY_TEXT,
  computeUpdateOffers,
  downloadOnlineSite,
  fetchOnlineCatalog,
  isVersionNewer,
} from './onlineCatalog';

const entry = (version: string): OnlineSiteEntry => ({
  version,
  url: `https://updates.example.test/palvo-releases/api-sites/${version}.ts`,
  sha256: 'a'.repeat(64),
  signature: 'c2ln',
  notes: '',
  publishedAt: '',
});

describe('isVersionNewer', () => {
  it.each([
    ['1.10.0', '1.9.9', true],
    ['v2.0', '2.0.0', false],
    ['1.0.0-beta', '1.0.0', false],
    ['1.0.1', '1.0.0-rc.9', true],
    [' V3 ', '2.99', true],
    ['1.2', '1.2.0.1', false],
    ['2.0x', '2.0', false],
    ['', '0.0.1', false],
  ])('%s newer than %s: %s', (a, b, want) => {
    expect(isVersionNewer(a, b)).toBe(want);
  });
});

describe('computeUpdateOffers', () => {
  it('offers only installed sites whose catalogue entry is newer', () => {
    const catalog: OnlineSiteCatalog = {
      updatedAt: '',
      sites: { alpha: entry('1.2.0'), beta: entry('1.0.0'), gamma: entry('2.0.0') },
      rejected: ['delta: 缺少签名'],
    };
    const offers = computeUpdateOffers(catalog, [
      { id: 'alpha', version: '1.1.9' },
      { id: 'beta', version: '1.0.0' },
      { id: 'delta', version: '0.1.0' },
      { id: 'constructor', version: '' },
      { id: 'gamma', version: '' },
    ]);
    expect(offers).toEqual([
      { siteId: 'alpha', currentVersion: '1.1.9', entry: catalog.sites.alpha },
      { siteId: 'gamma', currentVersion: '', entry: catalog.sites.gamma },
    ]);
  });
});

describe('outside the desktop host', () => {
  it('refuses both commands with the desktop-only text', async () => {
    await expect(fetchOnlineCatalog()).rejects.toThrow(DESKTOP_ONLY_TEXT);
    await expect(downloadOnlineSite('alpha', entry('1.0.0'))).rejects.toThrow(DESKTOP_ONLY_TEXT);
  });
});

describe('through the host', () => {
  useTestHost();

  it('answers the host checks of an entry unchanged', async () => {
    await expect(downloadOnlineSite('Alpha', entry('1.0.0'))).rejects.toBe('API 站点 ID 必须以小写 ASCII 字母开头');
    await expect(downloadOnlineSite('alpha', { ...entry('1.0.0'), url: 'http://x/palvo-releases/api-sites/a.ts' })).rejects.toBe(
      '下载地址必须是不带参数的 HTTPS 地址',
    );
    await expect(downloadOnlineSite('alpha', entry('1.0 beta'))).rejects.toBe('版本号含非法字符');
  });
});
