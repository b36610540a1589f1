// Where works and their media are stored, decided on every call: in the host
// (files through the file commands), through the development file server, or
// in the plain browser's own storage.
import { isDesktopHost } from '@/host';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';

export type StoreMode = 'desktop' | 'fs' | 'local';

/**
 * The development file server's base address outside the host: the proxy
 * address in proxy mode, else the page's own origin when it is served from
 * this machine; "" when there is none (and always in the host).
 */
export function devServerBase(): string {
  if (isDesktopHost()) return '';
  const cfg = peekRuntimeConfig();
  if (cfg?.netMode === 'proxy' && cfg.proxyUrl) return cfg.proxyUrl.replace(/\/+$/, '');
  const origin = globalThis.location?.origin ?? '';
  if (/^https?:\/\/(localhost|127\.0\.0\.1)(:\d+)?$/.test(origin)) return origin;
  return '';
}

export function currentStoreMode(): StoreMode {
  if (isDesktopHost()) return 'desktop';
  return devServerBase() ? 'fs' : 'local';
}
