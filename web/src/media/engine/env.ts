// What the engine reaches outside itself, in one replaceable place: the site
// state (registry and API-site settings), the site host's dependencies, the
// clock used between retries and the source of random keys. Tests install a
// loopback registry and a fake clock here; the page uses the defaults.
import { type SiteStateResolver, loadPageSiteState } from '@/sites/siteState';
import type { SiteHostOptions } from '@/sites/siteHost';
import { type AppConfig, normalizeAppConfig } from '@/shell/appConfig';
import { peekRuntimeConfig } from '@/shell/runtimeConfig';
import { abortableSleep } from '@/shell/util';

export interface EngineEnv {
  resolveState: SiteStateResolver;
  hostDeps?: SiteHostOptions;
  /** The application settings (prompt affixes, default ratio, relabelling). */
  appConfig(): AppConfig;
  /** Waits `ms`; ends early (resolving) when `signal` aborts. */
  sleep(ms: number, signal?: AbortSignal): Promise<void>;
  now(): number;
  random(): number;
  randomUUID(): string | null;
}

const DEFAULT_ENV: EngineEnv = {
  resolveState: loadPageSiteState,
  appConfig: () => peekRuntimeConfig() ?? normalizeAppConfig({}),
  sleep: abortableSleep,
  now: () => Date.now(),
  random: () => Math.random(),
  randomUUID: () => (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : null),
};

let env: EngineEnv = DEFAULT_ENV;

export function engineEnv(): EngineEnv {
  return env;
}

/** Replaces parts of the environment; null restores the defaults. */
export function setEngineEnv(next: Partial<EngineEnv> | null): void {
  env = next ? { ...DEFAULT_ENV, ...next } : DEFAULT_ENV;
}
