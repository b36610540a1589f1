// A department's experience file: parsing and formatting its entries, its
// dated backups (the five newest kept), restoring one, the entry diff of an
// evolve review and the cached text the stage briefings inject.
import { invoke } from '@/host';
import { DEPARTMENTS, HISTORY_DIR, department } from './departments';
import { env, experienceRoot } from './environment';
import { deleteQuietly, readText, writeText } from './feeds';
import { zeroPad } from '@/shell/text/digits';

export interface ExperienceEntry {
  title: string;
  body: string;
}

export interface HistoryItem {
  name: string;
  rel: string;
  mtime: number;
  size: number;
}

export const EXPERIENCE_LIMIT_BYTES = 8 * 1024;
export const BACKUPS_KEPT = 5;
export const PROMPT_CACHE_MS = 30_000;
export const BLANK_HISTORY_TEXT = '该历史版本内容为空，已取消恢复';
export const BAD_HISTORY_NAME_TEXT = '不是本部门的历史版本：';


function utcDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${zeroPad(d.getUTCMonth() + 1)}-${zeroPad(d.getUTCDate())}`;
}

export function utf8Size(text: string): number {
  return new TextEncoder().encode(text).length;
}

const LEADING_COMMENT = /^\uFEFF?<!--[\s\S]*?-->\s*/;
const HEADING = /^##[ \t]+(.*\S.*)$/;
const EXPERIENCE_PREFIX = /^经验\s*[:：]\s*/;

export function parseExperience(text: string): ExperienceEntry[] {
  const lines = String(text ?? '').replace(LEADING_COMMENT, '').split(/\r?\n/);
  const entries: ExperienceEntry[] = [];
  let current: ExperienceEntry | null = null;
  const close = (): void => {
    if (current) {
      current.body = current.body.trim();
      if (current.title) entries.push(current);
    }
  };
  for (const line of lines) {
    const heading = HEADING.exec(line);
    if (heading) {
      close();
      current = { title: heading[1]!.trim().replace(EXPERIENCE_PREFIX, '').trim(), body: '' };
    } else if (current) {
      current.body += line + '\n';
    }
  }
  close();
  return entries;
}

export function formatExperience(deptId: unknown, entries: readonly ExperienceEntry[]): string {
  const name = department(deptId).name;
  const header = `<!-- AUTO-EVOLVED · ${name}经验库 · 最近进化 ${utcDate(env.now())} · 进化面板维护、可人工编辑 -->`;
  const blocks = entries
    .filter((e) => String(e.title ?? '').trim() !== '')
    .map((e) => '## 经验：' + e.title.trim() + '\n' + String(e.body ?? '').trim());
  return header + '\n\n' + blocks.join('\n\n') + '\n';
}

/** A model's answer as a file: its entries with a fresh header, or the trimmed answer when it holds none. */
export function normalizeExperience(deptId: unknown, answer: string): string {
  const entries = parseExperience(answer);
  return entries.length > 0 ? formatExperience(deptId, entries) : answer.trim();
}

export function readExperience(deptId: unknown): Promise<string> {
  return readText(department(deptId).expRel);
}

export async function experienceStats(deptId: unknown): Promise<{ count: number; bytes: number; over: boolean }> {
  const text = await readExperience(deptId);
  const bytes = utf8Size(text);
  return { count: parseExperience(text).length, bytes, over: bytes > EXPERIENCE_LIMIT_BYTES };
}

// ---- prompt cache ----------------------------------------------------------

const promptCache = new Map<string, { text: string; at: number }>();
const refreshing = new Set<string>();

function remember(name: string, text: string): void {
  promptCache.set(name, { text, at: env.now() });
}

/** The department's experience for a stage briefing; refreshed in the background when stale. */
export function experienceForPrompt(deptName: string): string {
  const dept = DEPARTMENTS.find((d) => d.name === deptName);
  if (!dept) return '';
  const cached = promptCache.get(deptName);
  if ((!cached || env.now() - cached.at > PROMPT_CACHE_MS) && !refreshing.has(deptName)) {
    refreshing.add(deptName);
    void readText(dept.expRel)
      .then(
        (text) => remember(deptName, text),
        () => remember(deptName, ''),
      )
      .finally(() => refreshing.delete(deptName));
  }
  return cached ? cached.text.trim() : '';
}

export function resetPromptCacheForTest(): void {
  promptCache.clear();
  refreshing.clear();
}

async function writeExperienceText(deptId: unknown, text: string): Promise<void> {
  const dept = department(deptId);
  await writeText(dept.expRel, text);
  remember(dept.name, text);
}

/** Writes the entries without a backup (the panel's delete of one entry). */
export function writeExperienceEntries(deptId: unknown, entries: readonly ExperienceEntry[]): Promise<void> {
  return writeExperienceText(deptId, formatExperience(deptId, entries));
}

// ---- backups ---------------------------------------------------------------

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function backupPattern(deptName: string): RegExp {
  return new RegExp('^' + escapeRegExp(deptName) + '-\\d{8}-\\d{6}\\.md$');
}

function backupName(deptName: string, ms: number): string {
  const t = env.localTime(ms);
  return `${deptName}-${t.year}${zeroPad(t.month)}${zeroPad(t.day)}-${zeroPad(t.hour)}${zeroPad(t.minute)}${zeroPad(t.second)}.md`;
}

async function historyExists(name: string): Promise<boolean> {
  try {
    return (await invoke('fs_exists', { root: await experienceRoot(), rel: HISTORY_DIR + '/' + name })) === true;
  } catch {
    return false;
  }
}

/** Backs up the department's file (nothing for a blank file) and keeps the five newest backups. */
export async function backupExperience(deptId: unknown): Promise<string | null> {
  const dept = department(deptId);
  const text = await readText(dept.expRel);
  if (!text.trim()) return null;
  // A name taken within the same second moves to the next free second, so no backup is overwritten.
  let ms = env.now();
  let name = backupName(dept.name, ms);
  for (let i = 0; i < 60 && (await historyExists(name)); i++) {
    ms += 1000;
    name = backupName(dept.name, ms);
  }
  await writeText(HISTORY_DIR + '/' + name, text);
  const history = await listExperienceHistory(dept.id);
  await Promise.all(history.slice(BACKUPS_KEPT).map((item) => deleteQuietly(item.rel)));
  return name;
}

export async function listExperienceHistory(deptId: unknown): Promise<HistoryItem[]> {
  const dept = department(deptId);
  const pattern = backupPattern(dept.name);
  try {
    const entries = await invoke(
      'fs_list_dir',
      { root: await experienceRoot(), rel: HISTORY_DIR },
    );
    return entries
      .filter((e) => !e.is_dir && pattern.test(e.name))
      .map((e) => ({ name: e.name, rel: HISTORY_DIR + '/' + e.name, mtime: e.mtime ?? 0, size: e.size ?? 0 }))
      .sort((a, b) => (a.name < b.name ? 1 : a.name > b.name ? -1 : 0));
  } catch {
    return [];
  }
}

const ANY_BACKUP = new RegExp(
  '^(?:' + DEPARTMENTS.map((d) => escapeRegExp(d.name)).join('|') + ')-\\d{8}-\\d{6}\\.md$',
);

/** A backup's text, or empty; only names of the backup pattern are read. */
export function readHistoryVersion(item: Pick<HistoryItem, 'name'>): Promise<string> {
  if (!ANY_BACKUP.test(item.name)) return Promise.resolve('');
  return readText(HISTORY_DIR + '/' + item.name);
}

export async function restoreExperience(deptId: unknown, name: string): Promise<void> {
  const dept = department(deptId);
  if (!backupPattern(dept.name).test(name)) throw new Error(BAD_HISTORY_NAME_TEXT + name);
  const text = await readText(HISTORY_DIR + '/' + name);
  if (!text.trim()) throw new Error(BLANK_HISTORY_TEXT);
  await backupExperience(dept.id);
  await writeExperienceText(dept.id, text);
}

// ---- diff ------------------------------------------------------------------

export type EntryState = 'new' | 'modified' | 'kept';

export function diffExperience(
  oldEntries: readonly ExperienceEntry[],
  newEntries: readonly ExperienceEntry[],
): { states: EntryState[]; lost: ExperienceEntry[] } {
  const oldByTitle = new Map<string, string>();
  for (const e of oldEntries) if (!oldByTitle.has(e.title.trim())) oldByTitle.set(e.title.trim(), e.body.trim());
  const newTitles = new Set(newEntries.map((e) => e.title.trim()));
  const states = newEntries.map((e): EntryState => {
    const old = oldByTitle.get(e.title.trim());
    if (old === undefined) return 'new';
    return old === e.body.trim() ? 'kept' : 'modified';
  });
  return { states, lost: oldEntries.filter((e) => !newTitles.has(e.title.trim())) };
}

export { writeExperienceText };
