// The `sessions` store: the list of agent conversations (the session index)
// and their files. In the host every session is one file in the works
// archive's ".sessions" folder plus the shared "index.json"; in a plain
// browser the records live in local storage (at most 100). Every write goes
// through the page's save queue: a session under "session:<id>", the index
// under "sessions-index". What reaches disk is a stored copy with secrets
// replaced; the caller's snapshot stays as it was.
import { defineStore } from 'pinia';
import { ref, toRaw } from 'vue';
import { isDesktopHost } from '@/host';
import { reportError } from '@/shell/reportError';
import { saveQueue } from '@/shell/saveQueue';
import { showToast } from '@/shell/toasts';
import { redactForStorage, storedJson } from './persistable';
import {
  applyLineRule,
  lineOfSnapshot,
  normalizeSnapshot,
  prepareSnapshot,
  searchTextOf,
  storedSnapshot,
  withoutEditTexts,
  type SessionSnapshot,
} from './snapshot';
import {
  INDEX_FILE,
  LEGACY_FILE,
  MIGRATED_FILE,
  assertSessionId,
  candidateFolders,
  dateFolderOf,
  deleteSessionsFile,
  isSafeSessionId,
  readBrowserRecords,
  readSessionsJson,
  sessionFileRel,
  sessionsRoot,
  writeBrowserRecords,
  writeSessionsText,
  type SessionIndexEntry,
  type StoredSession,
} from './sessionFiles';

export type { SessionIndexEntry, StoredSession };

export const NEW_SESSION_TITLE = '新对话';
export const INDEX_KEY = 'sessions-index';
export const sessionKey = (id: string): string => `session:${id}`;
export const SESSION_WRITE_WAIT_MS = 8000;
export const FLUSH_WAIT_MS = 15000;
export const FLUSH_TIMEOUT_TEXT = '会话落盘等待超时';
export const BROWSER_LIMIT = 100;
export const BROWSER_TRIMMED_TEXT = '会话历史空间不足，已自动清理较旧记录';
export const BROWSER_FULL_TEXT = '会话历史保存失败（本地空间不足，请手动删除部分会话）';
const FLUSH_PASSES = 6;

let clock: () => number = () => Date.now();

/** Replaces the clock that stamps creation and update times (tests). */
export function setSessionsClock(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const finite = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const optText = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);

/** An index entry read from disk in its sound shape, or null when unusable. */
function entryFromJson(raw: unknown): SessionIndexEntry | null {
  if (!isObject(raw) || !isSafeSessionId(raw.id)) return null;
  const line = raw.line === 'workspace' || raw.line === 'agent' ? raw.line : raw.pipeline === true ? 'workspace' : 'agent';
  const updatedAt = finite(raw.updatedAt, 0);
  const e: SessionIndexEntry = {
    id: raw.id,
    kind: typeof raw.kind === 'string' ? raw.kind : 'chat',
    title: typeof raw.title === 'string' ? raw.title : NEW_SESSION_TITLE,
    createdAt: finite(raw.createdAt, updatedAt),
    updatedAt,
    hasMessages: raw.hasMessages === true,
    search: typeof raw.search === 'string' ? raw.search : '',
    pipeline: raw.pipeline === true,
    line,
  };
  if (typeof raw.pinned === 'boolean') e.pinned = raw.pinned;
  if (optText(raw.projectId)) e.projectId = raw.projectId as string;
  if (optText(raw.cwdPath)) e.cwdPath = raw.cwdPath as string;
  if (typeof raw.goal === 'string') e.goal = raw.goal;
  if (raw.titleManual === true) e.titleManual = true;
  return applyLineRule(line, e);
}

/** The index entry of a record whose snapshot is already normalised. */
function entryOf(rec: StoredSession): SessionIndexEntry {
  const s = rec.snapshot;
  const line = lineOfSnapshot(s);
  const e: SessionIndexEntry = {
    id: rec.id,
    kind: rec.kind,
    title: rec.title,
    createdAt: rec.createdAt,
    updatedAt: rec.updatedAt,
    hasMessages: s.chatMessages.length > 0,
    search: searchTextOf(rec.title, s),
    pipeline: s.pipeline !== undefined && s.pipeline !== null,
    line,
  };
  if (rec.pinned !== undefined) e.pinned = rec.pinned;
  if (rec.projectId) e.projectId = rec.projectId;
  if (rec.cwdPath) e.cwdPath = rec.cwdPath;
  if (typeof s.goal === 'string') e.goal = s.goal;
  if (rec.titleManual) e.titleManual = true;
  return applyLineRule(line, e);
}

function recordOf(e: SessionIndexEntry, snapshot: SessionSnapshot): StoredSession {
  const rec: StoredSession = { id: e.id, kind: e.kind, title: e.title, createdAt: e.createdAt, updatedAt: e.updatedAt, snapshot };
  if (e.pinned !== undefined) rec.pinned = e.pinned;
  if (e.projectId) rec.projectId = e.projectId;
  if (e.cwdPath) rec.cwdPath = e.cwdPath;
  if (e.titleManual) rec.titleManual = true;
  return rec;
}

/** A record read from disk, prepared for resuming; null when it has no usable id. */
function preparedRecord(raw: unknown, now: number): StoredSession | null {
  if (!isObject(raw) || !isSafeSessionId(raw.id)) return null;
  const snapshot = prepareSnapshot(isObject(raw.snapshot) ? (raw.snapshot as SessionSnapshot) : { chatMessages: [] });
  const updatedAt = finite(raw.updatedAt, now);
  const line = lineOfSnapshot(snapshot);
  const rec = applyLineRule(line, {
    id: raw.id,
    kind: typeof raw.kind === 'string' ? raw.kind : 'chat',
    title: typeof raw.title === 'string' ? raw.title : NEW_SESSION_TITLE,
    createdAt: finite(raw.createdAt, updatedAt),
    updatedAt,
    snapshot,
    ...(typeof raw.pinned === 'boolean' ? { pinned: raw.pinned } : {}),
    ...(optText(raw.projectId) ? { projectId: raw.projectId as string } : {}),
    ...(optText(raw.cwdPath) ? { cwdPath: raw.cwdPath as string } : {}),
    ...(raw.titleManual === true ? { titleManual: true } : {}),
  } as StoredSession);
  return rec;
}

/** The text of a session's file; a runtime JSON cannot write is left out, the rest is kept. */
function sessionFileText(rec: StoredSession): string {
  const snapshot = withoutEditTexts(rec.snapshot);
  try {
    return storedJson({ ...rec, snapshot });
  } catch (e) {
    console.warn('[sessions] 运行状态无法写成 JSON，本次不保存：', e instanceof Error ? e.message : e);
    const { runtime: _dropped, ...rest } = snapshot;
    return storedJson({ ...rec, snapshot: rest });
  }
}

function storedRecord(rec: StoredSession): StoredSession {
  const { snapshot, ...head } = rec;
  return { ...redactForStorage(head), snapshot: storedSnapshot(snapshot) };
}

export const useSessionsStore = defineStore('sessions', () => {
  const browser = !isDesktopHost();
  const list = ref<SessionIndexEntry[]>([]);
  /** Browser mode: the whole records, in list order. */
  let records: StoredSession[] = [];
  /** Every session key written in this page life (what a flush waits for). */
  const usedKeys = new Set<string>();
  /** Where each session's file was found or written (its folder for life). */
  const folders = new Map<string, string>();
  /** Session writes queued and not yet started: the latest text wins. */
  const pendingFiles = new Map<string, { folder: string; content: string; done: Promise<void> }>();
  let pendingIndex: Promise<void> | null = null;
  /** Stored form of each index entry (secrets replaced), made once per entry object. */
  const storedEntries = new WeakMap<SessionIndexEntry, SessionIndexEntry>();
  let loaded = false;

  const raw = (e: SessionIndexEntry): SessionIndexEntry => toRaw(e);
  const indexOf = (id: string): number => list.value.findIndex((e) => e.id === id);

  function get(id: string): SessionIndexEntry | null {
    return list.value.find((e) => e.id === id) ?? null;
  }

  function storedEntry(e: SessionIndexEntry): SessionIndexEntry {
    const r = raw(e);
    let s = storedEntries.get(r);
    if (!s) {
      s = redactForStorage(r);
      storedEntries.set(r, s);
    }
    return s;
  }

  function setList(entries: SessionIndexEntry[], fromDisk = false): void {
    if (fromDisk) for (const e of entries) storedEntries.set(e, e);
    list.value = entries;
  }

  // ------------------------------------------------------------ host writes

  function queueIndexWrite(): Promise<void> {
    if (browser) return Promise.resolve();
    if (pendingIndex) return pendingIndex;
    const done = saveQueue.enqueueSave(INDEX_KEY, async () => {
      pendingIndex = null;
      const content = JSON.stringify(list.value.map(storedEntry), null, 2);
      const root = await sessionsRoot();
      await writeSessionsText(root, INDEX_FILE, content);
    });
    pendingIndex = done;
    done.catch((e) => void reportError('会话索引落盘', e));
    return done;
  }

  function queueSessionWrite(rec: StoredSession, folder: string): Promise<void> {
    const key = sessionKey(rec.id);
    usedKeys.add(key);
    folders.set(rec.id, folder);
    const content = sessionFileText(rec);
    const pending = pendingFiles.get(rec.id);
    if (pending) {
      pending.folder = folder;
      pending.content = content;
      return pending.done;
    }
    const slot = { folder, content, done: Promise.resolve() };
    slot.done = saveQueue.enqueueSave(key, async () => {
      pendingFiles.delete(rec.id);
      const root = await sessionsRoot();
      await writeSessionsText(root, sessionFileRel(slot.folder, rec.id), slot.content);
    });
    pendingFiles.set(rec.id, slot);
    slot.done.catch((e) => void reportError('会话快照落盘', e));
    return slot.done;
  }

  // ------------------------------------------------------------ browser storage

  function leastRecentUnpinned(): StoredSession | null {
    let pick: StoredSession | null = null;
    for (const r of records) if (!r.pinned && (!pick || r.updatedAt < pick.updatedAt)) pick = r;
    return pick;
  }

  function dropRecord(rec: StoredSession): void {
    records = records.filter((r) => r !== rec);
    list.value = list.value.filter((e) => e.id !== rec.id);
  }

  function persistBrowser(): void {
    while (records.length > BROWSER_LIMIT) {
      const victim = leastRecentUnpinned();
      if (!victim) break;
      dropRecord(victim);
    }
    let trimmed = false;
    for (;;) {
      let text: string;
      try {
        text = JSON.stringify(records.map(storedRecord));
      } catch (e) {
        // Not a full storage: nothing is dropped for it.
        console.error('[sessions] 会话记录无法写成 JSON：', e);
        return;
      }
      try {
        writeBrowserRecords(text);
        if (trimmed) showToast(BROWSER_TRIMMED_TEXT, 'ok');
        return;
      } catch {
        const victim = leastRecentUnpinned();
        if (!victim) {
          showToast(BROWSER_FULL_TEXT, 'err');
          return;
        }
        dropRecord(victim);
        trimmed = true;
      }
    }
  }

  function syncBrowserOrder(): void {
    const order = new Map(list.value.map((e, i) => [e.id, i]));
    records = [...records].sort((a, b) => (order.get(a.id) ?? Infinity) - (order.get(b.id) ?? Infinity));
  }

  function updateBrowserRecord(id: string, change: (r: StoredSession) => StoredSession): void {
    records = records.map((r) => (r.id === id ? change(r) : r));
    persistBrowser();
  }

  // ------------------------------------------------------------ first load

  function loadBrowser(): void {
    const now = clock();
    records = readBrowserRecords()
      .map((r) => preparedRecord(r, now))
      .filter((r): r is StoredSession => r !== null);
    setList(records.map(entryOf));
  }

  async function migrate(root: string, rawRecords: unknown[], legacyFile: boolean): Promise<void> {
    const now = clock();
    const recs = rawRecords.map((r) => preparedRecord(r, now)).filter((r): r is StoredSession => r !== null);
    for (const rec of recs) await queueSessionWrite(rec, dateFolderOf(rec.createdAt));
    setList(recs.map(entryOf));
    await queueIndexWrite();
    if (!legacyFile) return;
    try {
      await writeSessionsText(root, MIGRATED_FILE, JSON.stringify(recs.map(storedRecord)));
      await deleteSessionsFile(root, LEGACY_FILE);
    } catch {
      // The files are written; the old single file may stay.
    }
  }

  async function load(): Promise<void> {
    try {
      if (browser) return loadBrowser();
      const root = await sessionsRoot();
      const index = await readSessionsJson(root, INDEX_FILE);
      if (Array.isArray(index)) {
        setList(
          index.map(entryFromJson).filter((e): e is SessionIndexEntry => e !== null),
          true,
        );
        return;
      }
      const legacy = await readSessionsJson(root, LEGACY_FILE);
      if (Array.isArray(legacy) && legacy.length > 0) return await migrate(root, legacy, true);
      const local = readBrowserRecords();
      if (local.length > 0) return await migrate(root, local, false);
      setList([]);
    } catch (e) {
      console.warn('[sessions] 会话列表读取失败，改用本地记录：', e);
      loadBrowser();
    } finally {
      loaded = true;
    }
  }

  const ready: Promise<void> = load();

  // ------------------------------------------------------------ operations

  async function upsert(
    id: string,
    kind: string,
    title: string | null | undefined,
    snapshot: SessionSnapshot,
    projectId?: string | null,
    cwdPath?: string | null,
  ): Promise<void> {
    assertSessionId(id);
    if (!loaded) await ready;
    const snap = normalizeSnapshot(snapshot);
    const line = lineOfSnapshot(snap);
    const place = applyLineRule(line, { projectId: projectId || undefined, cwdPath: cwdPath || undefined });
    const now = clock();
    const at = indexOf(id);
    const old = at >= 0 ? raw(list.value[at]!) : null;
    const rec: StoredSession = {
      id,
      kind,
      title: old ? (title && !old.titleManual ? title : old.title) : title || NEW_SESSION_TITLE,
      createdAt: old ? old.createdAt : now,
      updatedAt: now,
      snapshot: snap,
    };
    if (old?.pinned !== undefined) rec.pinned = old.pinned;
    if (place.projectId) rec.projectId = place.projectId;
    if (place.cwdPath) rec.cwdPath = place.cwdPath;
    if (old?.titleManual) rec.titleManual = true;
    const entry = entryOf(rec);
    if (at >= 0) list.value[at] = entry;
    else list.value.unshift(entry);
    if (browser) {
      const i = records.findIndex((r) => r.id === id);
      if (i >= 0) records[i] = rec;
      else records.unshift(rec);
      persistBrowser();
      return;
    }
    void queueSessionWrite(rec, folders.get(id) ?? dateFolderOf(rec.createdAt)).catch(() => {});
    void queueIndexWrite().catch(() => {});
  }

  async function remove(id: string): Promise<void> {
    if (!loaded) await ready;
    const at = indexOf(id);
    if (at < 0) return;
    const entry = raw(list.value[at]!);
    list.value.splice(at, 1);
    if (browser) {
      records = records.filter((r) => r.id !== id);
      persistBrowser();
      return;
    }
    const indexWritten = queueIndexWrite();
    const key = sessionKey(id);
    usedKeys.add(key);
    const folder = folders.get(id) ?? dateFolderOf(entry.createdAt);
    folders.delete(id);
    const deleted = saveQueue.enqueueSave(key, async () => {
      await indexWritten.catch(() => {});
      try {
        await deleteSessionsFile(await sessionsRoot(), sessionFileRel(folder, id));
      } catch {
        // A file left behind is harmless: nothing lists it any more.
      }
    });
    await Promise.all([indexWritten, deleted]);
  }

  /** Removes every session of a work (the work was deleted from disk). */
  async function removeByProject(projectId: string): Promise<void> {
    if (!loaded) await ready;
    if (!projectId) return;
    const ids = list.value.filter((e) => e.projectId === projectId).map((e) => e.id);
    await Promise.all(ids.map((id) => remove(id)));
  }

  async function rename(id: string, title: string): Promise<void> {
    if (!loaded) await ready;
    const t = String(title ?? '').trim();
    const at = indexOf(id);
    if (!t || at < 0) return;
    const updatedAt = clock();
    list.value[at] = { ...raw(list.value[at]!), title: t, titleManual: true, updatedAt };
    if (browser) return updateBrowserRecord(id, (r) => ({ ...r, title: t, titleManual: true, updatedAt }));
    await queueIndexWrite().catch(() => {});
  }

  async function togglePin(id: string): Promise<void> {
    if (!loaded) await ready;
    const at = indexOf(id);
    if (at < 0) return;
    const pinned = !raw(list.value[at]!).pinned;
    list.value[at] = { ...raw(list.value[at]!), pinned };
    if (browser) return updateBrowserRecord(id, (r) => ({ ...r, pinned }));
    await queueIndexWrite().catch(() => {});
  }

  /** Moves a session before (or, with "after", behind) another. */
  async function moveRelative(id: string, targetId: string, position: string): Promise<void> {
    if (!loaded) await ready;
    if (id === targetId) return;
    const from = indexOf(id);
    if (from < 0 || indexOf(targetId) < 0) return;
    const next = [...list.value];
    const [moved] = next.splice(from, 1);
    const to = next.findIndex((e) => e.id === targetId) + (position === 'after' ? 1 : 0);
    next.splice(to, 0, moved!);
    list.value = next;
    if (browser) {
      syncBrowserOrder();
      persistBrowser();
      return;
    }
    await queueIndexWrite().catch(() => {});
  }

  /** The session's snapshot prepared for resuming, or null. */
  async function loadSnapshot(id: string): Promise<SessionSnapshot | null> {
    if (!loaded) await ready;
    const entry = get(id);
    if (!entry) return null;
    if (browser) {
      const rec = records.find((r) => r.id === id);
      return rec ? prepareSnapshot(rec.snapshot) : null;
    }
    // A queued write of this session lands first, so the file is the latest.
    try {
      await saveQueue.waitSaved(sessionKey(id), SESSION_WRITE_WAIT_MS);
    } catch {
      // Its failure was reported; read what the disk holds.
    }
    let root: string;
    try {
      root = await sessionsRoot();
    } catch (e) {
      void reportError('会话快照读取', e);
      return null;
    }
    const known = folders.get(id);
    for (const folder of known ? [known] : candidateFolders(entry.createdAt)) {
      const rec = await readSessionsJson(root, sessionFileRel(folder, id));
      if (isObject(rec) && isObject(rec.snapshot)) {
        folders.set(id, folder);
        return prepareSnapshot(rec.snapshot as SessionSnapshot);
      }
    }
    for (const file of [LEGACY_FILE, MIGRATED_FILE]) {
      const all = await readSessionsJson(root, file);
      if (!Array.isArray(all)) continue;
      const found = all.find((r) => isObject(r) && r.id === id) as Record<string, unknown> | undefined;
      if (!found || !isObject(found.snapshot)) continue;
      const snapshot = prepareSnapshot(found.snapshot as SessionSnapshot);
      const rec = recordOf(raw(entry), snapshot);
      void queueSessionWrite(rec, dateFolderOf(rec.createdAt)).catch(() => {});
      return snapshot;
    }
    return null;
  }

  /** Waits until the session's file and the index are written. */
  async function flushSessionWrite(id: string): Promise<void> {
    await saveQueue.waitSaved(sessionKey(id), SESSION_WRITE_WAIT_MS);
    await saveQueue.waitSaved(INDEX_KEY, SESSION_WRITE_WAIT_MS);
  }

  /** Waits for every session write and the index; fails with the first failed write or at the deadline. */
  async function flushSessionWrites(timeoutMs: number = FLUSH_WAIT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    const left = (): number => deadline - Date.now();
    const timedOut = (e: unknown): boolean => e instanceof Error && e.message.startsWith('落盘等待超时（');
    if (!loaded) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const limit = new Promise<'late'>((r) => (timer = setTimeout(() => r('late'), Math.max(0, left()))));
      const outcome = await Promise.race([ready.then(() => 'ok' as const), limit]).finally(() => clearTimeout(timer));
      if (outcome === 'late') throw new Error(FLUSH_TIMEOUT_TEXT);
    }
    for (let pass = 0; pass < FLUSH_PASSES; pass++) {
      if (left() <= 0) throw new Error(FLUSH_TIMEOUT_TEXT);
      const known = usedKeys.size;
      const keys = [...usedKeys, INDEX_KEY];
      const outcome = await Promise.allSettled(keys.map((k) => saveQueue.waitSaved(k, Math.max(0, left()))));
      const failed = outcome.find((r): r is PromiseRejectedResult => r.status === 'rejected' && !timedOut(r.reason));
      if (failed) throw failed.reason;
      if (outcome.some((r) => r.status === 'rejected')) throw new Error(FLUSH_TIMEOUT_TEXT);
      if (usedKeys.size === known) return;
    }
  }

  return {
    list,
    ready,
    get,
    upsert,
    remove,
    removeByProject,
    rename,
    togglePin,
    moveRelative,
    loadSnapshot,
    flushSessionWrite,
    flushSessionWrites,
  };
});

export type SessionsStore = ReturnType<typeof useSessionsStore>;
