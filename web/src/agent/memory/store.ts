// The agent's long-term memory: project notes and a user profile shared by
// all conversations, plus profile candidates awaiting the user's decision.
// Stored as ".memory.json" in the works archive root (local storage in a
// plain browser). Every change goes through one queue, so the dialog, the
// tool and the distillation never overwrite each other's changes.
import { invoke, isDesktopHost } from '@/host';
import { isNotFound } from '@/pipeline/failures';
import { archiveRootArg } from '@/shell/archiveRoot';
import { isObject } from '@/shell/values';
import { stripBom } from '@/shell/text/bom';

export type MemoryCategory = 'notes' | 'profile';
export type MemorySource = 'ai' | 'user';

export interface MemoryEntry {
  id: string;
  text: string;
  at: number;
  source: MemorySource;
  addedAt?: number;
}

export interface MemoryData {
  enabled: boolean;
  notes: MemoryEntry[];
  profile: MemoryEntry[];
  pendingProfile: MemoryEntry[];
}

export const MEMORY_FILE = '.memory.json';
export const MEMORY_STORAGE_KEY = 'palvo.memory';
export const MEMORY_CAPS: Readonly<Record<MemoryCategory, number>> = { notes: 8000, profile: 4000 };
export const MEMORY_LABELS: Readonly<Record<MemoryCategory, string>> = { notes: '项目笔记', profile: '用户画像' };
export const MAX_PENDING = 10;
export const EMPTY_TEXT = '内容为空';

export const capText = (c: MemoryCategory): string => `「${MEMORY_LABELS[c]}」已达上限 ${MEMORY_CAPS[c]} 字，请先精简或删除旧条目`;
const editCapText = (c: MemoryCategory): string => `「${MEMORY_LABELS[c]}」已达上限 ${MEMORY_CAPS[c]} 字`;

/** Where the memory file lives. */
export interface MemoryBackend {
  /** The stored text, or null when there is none. */
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
  /** Keeps a damaged stored text beside the store before it is replaced. */
  keepDamaged?(text: string, at: number): Promise<void>;
}

/** The archive root's ".memory.json" in the host, local storage in a browser. */
export function defaultMemoryBackend(): MemoryBackend {
  if (!isDesktopHost()) {
    return {
      read: async () => globalThis.localStorage?.getItem(MEMORY_STORAGE_KEY) ?? null,
      write: async (text) => globalThis.localStorage?.setItem(MEMORY_STORAGE_KEY, text),
    };
  }
  return hostMemoryBackend(async () => archiveRootArg() || (await invoke('archive_default_root')));
}

/** ".memory.json" in the folder `root` gives, through the host's file commands. */
export function hostMemoryBackend(root: () => Promise<string> | string): MemoryBackend {
  return {
    async read() {
      try {
        return await invoke('fs_read_text', { root: await root(), rel: MEMORY_FILE });
      } catch (e) {
        if (isNotFound(e)) return null;
        throw e;
      }
    },
    async write(text) {
      await invoke('fs_write_text_atomic', { root: await root(), rel: MEMORY_FILE, content: text });
    },
    async keepDamaged(text, at) {
      await invoke('fs_write_text', { root: await root(), rel: `${MEMORY_FILE}.bad-${at}`, content: text });
    },
  };
}

export const emptyMemory = (): MemoryData => ({ enabled: true, notes: [], profile: [], pendingProfile: [] });

function normalizeEntry(v: unknown): MemoryEntry | null {
  if (!isObject(v) || typeof v.text !== 'string' || v.text.trim() === '') return null;
  const entry: MemoryEntry = {
    id: typeof v.id === 'string' && v.id ? v.id.slice(0, 64) : '',
    text: v.text,
    at: typeof v.at === 'number' && Number.isFinite(v.at) ? v.at : 0,
    source: v.source === 'ai' ? 'ai' : 'user',
  };
  if (typeof v.addedAt === 'number' && v.addedAt > 0) entry.addedAt = v.addedAt;
  return entry;
}

const entries = (v: unknown): MemoryEntry[] => (Array.isArray(v) ? v.map(normalizeEntry).filter((e): e is MemoryEntry => e !== null) : []);

/** A stored value in the store's shape; anything unreadable reads as empty. */
export function normalizeMemory(v: unknown): MemoryData {
  if (!isObject(v)) return emptyMemory();
  return {
    enabled: v.enabled !== false,
    notes: entries(v.notes),
    profile: entries(v.profile),
    pendingProfile: entries(v.pendingProfile).slice(0, MAX_PENDING),
  };
}

const total = (list: MemoryEntry[]): number => list.reduce((n, e) => n + e.text.length, 0);

export interface MemoryStoreOptions {
  backend?: MemoryBackend;
  now?: () => number;
  random?: () => number;
}

export class MemoryStore {
  private cache: MemoryData | null = null;
  /** The stored text when it could not be read; kept aside before the first write replaces it. */
  private damaged: string | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private readonly backend: MemoryBackend;
  private readonly now: () => number;
  private readonly random: () => number;

  constructor(options: MemoryStoreOptions = {}) {
    this.backend = options.backend ?? defaultMemoryBackend();
    this.now = options.now ?? Date.now;
    this.random = options.random ?? Math.random;
  }

  private newId(): string {
    let tail = '';
    for (let i = 0; i < 6; i++) tail += Math.floor(this.random() * 36).toString(36);
    return 'm_' + this.now().toString(36) + tail;
  }

  /** The cached store, or (forced or first) the stored one; unreadable gives the default. */
  async load(force = false): Promise<MemoryData> {
    if (this.cache && !force) return structuredClone(this.cache);
    let data = emptyMemory();
    this.damaged = null;
    let text: string | null = null;
    try {
      text = await this.backend.read();
      if (text) data = normalizeMemory(JSON.parse(stripBom(text)));
    } catch {
      data = emptyMemory();
      if (text) this.damaged = text;
    }
    this.cache = data;
    return structuredClone(data);
  }

  /** Runs one change after the previous one; writes only when something changed and restores the cache when the write fails. */
  private update<T>(change: (draft: MemoryData) => T): Promise<T> {
    const run = async (): Promise<T> => {
      if (!this.cache) await this.load();
      const before = this.cache!;
      const draft = structuredClone(before);
      const out = change(draft);
      if (JSON.stringify(draft) === JSON.stringify(before)) return out;
      this.cache = draft;
      try {
        if (this.damaged !== null) {
          await this.backend.keepDamaged?.(this.damaged, this.now());
          this.damaged = null;
        }
        await this.backend.write(JSON.stringify(draft, null, 2));
      } catch (e) {
        this.cache = before;
        throw e;
      }
      return out;
    };
    const result = this.queue.then(run, run);
    this.queue = result.catch(() => undefined);
    return result;
  }

  setEnabled(enabled: boolean): Promise<void> {
    return this.update((d) => {
      d.enabled = enabled;
    });
  }

  /** Adds an entry at the front; model entries evict the oldest model entries to fit the cap. */
  add(category: MemoryCategory, text: string, source: MemorySource = 'user'): Promise<void> {
    return this.update((d) => this.addTo(d, category, text, source));
  }

  private addTo(d: MemoryData, category: MemoryCategory, text: string, source: MemorySource): void {
    const t = text.trim();
    if (!t) throw new Error(EMPTY_TEXT);
    const list = d[category];
    if (list.some((e) => e.text.trim() === t)) return;
    const cap = MEMORY_CAPS[category];
    if (source === 'ai') {
      while (total(list) + t.length > cap) {
        const ai = list.filter((e) => e.source === 'ai');
        if (ai.length === 0) break;
        const oldest = ai.reduce((o, e) => ((e.addedAt ?? 0) < (o.addedAt ?? 0) ? e : o));
        list.splice(list.indexOf(oldest), 1);
      }
    }
    if (total(list) + t.length > cap) throw new Error(capText(category));
    const now = this.now();
    list.unshift({ id: this.newId(), text: t, at: now, source, addedAt: now });
  }

  edit(category: MemoryCategory, id: string, text: string): Promise<void> {
    return this.update((d) => {
      const t = text.trim();
      if (!t) throw new Error(EMPTY_TEXT);
      const entry = d[category].find((e) => e.id === id);
      if (!entry) return;
      if (total(d[category]) - entry.text.length + t.length > MEMORY_CAPS[category]) throw new Error(editCapText(category));
      entry.text = t;
      entry.at = this.now();
    });
  }

  remove(category: MemoryCategory, id: string): Promise<void> {
    return this.update((d) => {
      d[category] = d[category].filter((e) => e.id !== id);
    });
  }

  /** Removes every entry whose text contains `text`; answers how many went. */
  removeMatching(category: MemoryCategory, text: string): Promise<number> {
    return this.update((d) => {
      const before = d[category].length;
      d[category] = d[category].filter((e) => !e.text.includes(text));
      return before - d[category].length;
    });
  }

  clear(category: MemoryCategory): Promise<void> {
    return this.update((d) => {
      d[category] = [];
    });
  }

  /** Adds new profile candidates; answers how many were added. */
  addCandidates(texts: string[]): Promise<number> {
    return this.update((d) => {
      const known = new Set([...d.pendingProfile, ...d.profile].map((e) => e.text.trim()));
      const fresh: MemoryEntry[] = [];
      for (const raw of texts) {
        const t = String(raw ?? '').trim();
        if (!t || known.has(t)) continue;
        known.add(t);
        const now = this.now();
        fresh.push({ id: this.newId(), text: t, at: now, source: 'ai', addedAt: now });
      }
      d.pendingProfile = [...fresh, ...d.pendingProfile].slice(0, MAX_PENDING);
      return fresh.length;
    });
  }

  acceptCandidate(id: string): Promise<void> {
    return this.update((d) => {
      const c = d.pendingProfile.find((e) => e.id === id);
      if (!c) return;
      this.addTo(d, 'profile', c.text, 'ai');
      d.pendingProfile = d.pendingProfile.filter((e) => e.id !== id);
    });
  }

  discardCandidate(id: string): Promise<void> {
    return this.update((d) => {
      d.pendingProfile = d.pendingProfile.filter((e) => e.id !== id);
    });
  }

  async exportText(): Promise<string> {
    const d = await this.load();
    return JSON.stringify({ notes: d.notes, profile: d.profile }, null, 2);
  }

  /** Imports notes and profile: replacing both, or appending entries with new texts; caps hold either way. */
  importText(text: string, replace: boolean): Promise<void> {
    return this.update((d) => {
      const got = normalizeMemory(JSON.parse(text));
      const check = (m: { notes: MemoryEntry[]; profile: MemoryEntry[] }): void => {
        for (const c of ['notes', 'profile'] as const) if (total(m[c]) > MEMORY_CAPS[c]) throw new Error(capText(c));
      };
      check(got);
      if (replace) {
        d.notes = got.notes;
        d.profile = got.profile;
        return;
      }
      const merged = { notes: [...d.notes], profile: [...d.profile] };
      for (const c of ['notes', 'profile'] as const) {
        const known = new Set(merged[c].map((e) => e.text.trim()));
        for (const e of got[c]) {
          if (known.has(e.text.trim())) continue;
          known.add(e.text.trim());
          merged[c].push({ ...e, id: e.id || this.newId() });
        }
      }
      check(merged);
      d.notes = merged.notes;
      d.profile = merged.profile;
    });
  }

  /** The block added to every system prompt; empty when memory is off or holds nothing. */
  async promptBlock(): Promise<string> {
    return memoryPromptBlock(await this.load());
  }
}

export function memoryPromptBlock(d: MemoryData): string {
  if (!d.enabled || (d.notes.length === 0 && d.profile.length === 0)) return '';
  const blocks: string[] = [];
  const lines = (list: MemoryEntry[]): string => list.map((e) => `  - ${e.text}`).join('\n');
  if (d.profile.length) blocks.push('· 用户画像（沟通风格 / 审美取向 / 常用工作流）：\n' + lines(d.profile));
  if (d.notes.length) blocks.push('· 项目笔记与约定（事实 / 流程 / 偏好）：\n' + lines(d.notes));
  return '\n【长期个性化 · 跨对话共享，创作时请主动遵循；与本次明确指令冲突时以本次为准】\n' + blocks.join('\n') + '\n';
}
