// The works on the development file server (the page outside the host, served
// from this machine): the list, one record, saves and deletions over HTTP.
import { isObject } from '@/shell/values';
import type { ProjectIndexEntry, ProjectRecord } from '@/records/projectRecord';
import { devServerBase } from './storeMode';

/** How long saves of one work are gathered before one request carries the latest. */
export const DEV_SAVE_DEBOUNCE_MS = 250;

export function devSaveFailedText(status: number): string {
  return `项目保存失败（HTTP ${status}）`;
}

const projectUrl = (id: string): string => `${devServerBase()}/fs/project?id=${encodeURIComponent(id)}`;

/** The list; [] on any failure. */
export async function devLoadIndex(): Promise<ProjectIndexEntry[]> {
  try {
    const res = await fetch(`${devServerBase()}/fs/projects`, { cache: 'no-store' });
    if (!res.ok) return [];
    const list: unknown = await res.json();
    return Array.isArray(list) ? (list.filter(isObject) as ProjectIndexEntry[]) : [];
  } catch {
    return [];
  }
}

/** The record, or null for a failure or a record without id. */
export async function devLoadProject(id: string): Promise<ProjectRecord | null> {
  try {
    const res = await fetch(projectUrl(id), { cache: 'no-store' });
    if (!res.ok) return null;
    const record: unknown = await res.json();
    return isObject(record) && typeof record.id === 'string' && record.id ? (record as ProjectRecord) : null;
  } catch {
    return null;
  }
}

interface PendingSave {
  body: string;
  timer: ReturnType<typeof setTimeout>;
  waiters: Array<{ resolve(): void; reject(e: unknown): void }>;
}

const pendingSaves = new Map<string, PendingSave>();

/**
 * Saves a record. Calls within the debounce window of one work wait for the
 * one request that carries the latest text; a failed status rejects them all.
 */
export function devSaveProject(record: ProjectRecord): Promise<void> {
  const id = record.id;
  const body = JSON.stringify(record);
  return new Promise((resolve, reject) => {
    const pending = pendingSaves.get(id);
    if (pending) clearTimeout(pending.timer);
    const entry: PendingSave = pending ?? { body, timer: 0 as unknown as ReturnType<typeof setTimeout>, waiters: [] };
    entry.body = body;
    entry.waiters.push({ resolve, reject });
    entry.timer = setTimeout(() => {
      pendingSaves.delete(id);
      void sendSave(id, entry);
    }, DEV_SAVE_DEBOUNCE_MS);
    pendingSaves.set(id, entry);
  });
}

async function sendSave(id: string, entry: PendingSave): Promise<void> {
  let failure: unknown = null;
  try {
    const res = await fetch(projectUrl(id), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: entry.body,
    });
    if (!res.ok) failure = new Error(devSaveFailedText(res.status));
  } catch (e) {
    failure = e;
  }
  for (const w of entry.waiters) failure ? w.reject(failure) : w.resolve();
}

/** Removes the work's folder on the server; failures are passed on. */
export async function devDeleteProject(id: string): Promise<void> {
  const res = await fetch(projectUrl(id), { method: 'DELETE' });
  if (!res.ok && res.status !== 404) throw new Error(`删除失败（HTTP ${res.status}）`);
}
