// The configuration as code outside components sees it (the gateway client,
// work paths, generation), and the relay address of the browser mode.
import { isDesktopHost } from '@/host';
import type { AppConfig } from './appConfig';

export const RUNTIME_CONFIG_UNSET_TEXT = 'Runtime config 未初始化（应在 app 启动时调用 setRuntimeConfig）';

let runtime: AppConfig | null = null;

/** Installs the current record; the configuration store keeps it the same object as its own. */
export function setRuntimeConfig(cfg: AppConfig): void {
  runtime = cfg;
}

/** The current record; throws until the configuration store has been created. */
export function getRuntimeConfig(): AppConfig {
  if (!runtime) throw new Error(RUNTIME_CONFIG_UNSET_TEXT);
  return runtime;
}

/** The current record, or null before it is installed. */
export function peekRuntimeConfig(): AppConfig | null {
  return runtime;
}

/**
 * Where a page running in a plain browser reaches its relay (configuration
 * and the development file server): the proxy address in proxy mode, else the
 * page's own origin when it is served from this machine; empty in the host.
 */
export function relayBaseUrl(): string {
  if (isDesktopHost() || !runtime) return '';
  if (runtime.netMode === 'proxy' && runtime.proxyUrl) return runtime.proxyUrl.replace(/\/+$/, '');
  const origin = globalThis.location?.origin ?? '';
  if (/^https?:/.test(origin) && (origin.includes('localhost') || origin.includes('127.0.0.1'))) return origin;
  return '';
}

/** Forgets the record (tests). */
export function resetRuntimeConfigForTest(): void {
  runtime = null;
}
