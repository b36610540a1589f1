// Where sessions live: one file per session under the works archive's
// ".sessions" folder ("<local creation date>/<id>.json") with the index in
// "index.json", the older single file "sessions.json", and in a plain browser
// the local-storage list.
import { errorText, invoke } from '@/host';
import { isNotFound } from '@/pipeline/failures';
import { sessionsRoot } from '@/shell/workPaths';
import type { SessionLine } from './profiles';
import type { SessionSnapshot } from './snapshot';
import { zeroPad } from '@/shell/text/digits';
import { stripBom } from '@/shell/text/bom';

/** What a session's index row and its stored file both carry. */
interface SessionHead {
  id: string;
  kind: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  pinned?: boolean;
  projectId?: string;
  cwdPath?: string;
  titleManual?: boolean;
}

export interface SessionIndexEntry extends SessionHead {
  hasMessages: boolean;
  goal?: string;
  search: string;
  pipeline: boolean;
  line: SessionLine;
}

export interface StoredSession extends SessionHead {
  snapshot: SessionSnapshot;
}

export const INDEX_FILE = 'index.json';
export const LEGACY_FILE = 'sessions.json';
export const MIGRATED_FILE = 'sessions.json.migrated';
export const BROWSER_STORAGE_KEY = 'palvo_sessions';

export const INVALID_ID_TEXT = '会话 ID 不合法：';

/**
 * Session ids become file names, and ids arrive from files on disk: one that
 * could name another folder (separators, a leading dot, control characters)
 * is refused.
 */
export function isSafeSessionId(id: unknown): id is string {
  return (
    typeof id === 'string' && id.length > 0 && id.length <= 200 && !id.startsWith('.') && !/[/\\\u0000-\u001f\u007f]/.test(id)
  );
}

export function assertSessionId(id: unknown): asserts id is string {
  if (!isSafeSessionId(id)) throw new Error(INVALID_ID_TEXT + String(id));
}


/** The date folder of a creation time: its local calendar date, "YYYY-MM-DD". */
export function dateFolderOf(createdAt: number): string {
  const d = new Date(createdAt);
  return `${zeroPad(d.getFullYear(), 4)}-${zeroPad(d.getMonth() + 1)}-${zeroPad(d.getDate())}`;
}

export const sessionFileRel = (folder: string, id: string): string => `${folder}/${id}.json`;


/** The text of a file below the sessions folder, or null when it does not exist. */
export async function readSessionsText(root: string, rel: string): Promise<string | null> {
  try {
    return stripBom(await invoke('fs_read_text', { root, rel }));
  } catch (e) {
    if (isNotFound(e)) return null;
    throw e;
  }
}

/** Parsed JSON, or undefined for a missing or unreadable file. */
export async function readSessionsJson(root: string, rel: string): Promise<unknown> {
  let text: string | null;
  try {
    text = await readSessionsText(root, rel);
  } catch {
    return undefined;
  }
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export async function writeSessionsText(root: string, rel: string, content: string): Promise<void> {
  await invoke('fs_write_text_atomic', { root, rel, content });
}

/** Deletes a file; a missing one counts as deleted. */
export async function deleteSessionsFile(root: string, rel: string): Promise<void> {
  try {
    await invoke('fs_delete', { root, rel });
  } catch (e) {
    if (isNotFound(e) || errorText(e, { messageField: true }).includes('目标不存在')) return;
    throw e;
  }
}

export { sessionsRoot };

/**
 * Folders a session's file may lie in when it is not where its creation time
 * puts it now (the time zone changed since): the local date first, then the
 * neighbouring days.
 */
export function candidateFolders(createdAt: number): string[] {
  const day = 24 * 3600 * 1000;
  const out = [dateFolderOf(createdAt)];
  for (const t of [createdAt - day, createdAt + day]) {
    const f = dateFolderOf(t);
    if (!out.includes(f)) out.push(f);
  }
  return out;
}

// ---------------------------------------------------------------- browser

export function readBrowserRecords(): StoredSession[] {
  try {
    const raw = globalThis.localStorage?.getItem(BROWSER_STORAGE_KEY);
    if (!raw) return [];
    const parsed = JSON.parse(raw) as unknown;
    return Array.isArray(parsed) ? (parsed as StoredSession[]) : [];
  } catch {
    return [];
  }
}

/** Stores the list's JSON text; throws when local storage refuses it (full). */
export function writeBrowserRecords(text: string): void {
  globalThis.localStorage?.setItem(BROWSER_STORAGE_KEY, text);
}
