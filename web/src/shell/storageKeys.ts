// The page-storage keys of the shell (local storage), in one table. Each
// owner decides what its value holds.
export const STORAGE_KEYS = {
  /** The configuration mirror (compact JSON of the normalised record). */
  config: 'palvo_cfg',
  /** The works list. */
  projects: 'palvo_projects',
  /** Prefix of one work's cached record; the work id follows. */
  projectPrefix: 'palvo_proj_',
  lastProject: 'palvo_last_project',
  lastView: 'palvo_last_view',
  /** The old chat session list. */
  sessions: 'palvo_sessions',
  lastChatSession: 'palvo_last_chat_session',
  /** One-time migration marker. */
  migratedV2: 'palvo_migrated_v2',
  externalRoots: 'palvo_external_roots',
  /** Client id sent to the maker's announcement service. */
  deviceId: 'palvo_device_id',
  announcementRead: 'palvo_announcement_read',
} as const;

/**
 * Base address of the maker's web service (announcements), a build setting
 * (`VITE_MAKER_WEB_BASE`); the default lies under a reserved domain, so an
 * unconfigured build reaches nothing.
 */
export const MAKER_WEB_BASE: string =
  (import.meta.env.VITE_MAKER_WEB_BASE as string | undefined)?.replace(/\/+$/, '') || 'https://www.maker.invalid';

/** Reads local storage; null when the key is missing or storage is unavailable. */
export function readLocal(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes local storage; answers false when storage is unavailable or full. */
export function writeLocal(key: string, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
