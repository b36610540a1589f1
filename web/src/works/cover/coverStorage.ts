// The covers folder beside the works archive (the program's default archive
// root + "/covers", desktop host only) and its index.json: newest first, at
// most 60 entries. Keys are used only when they are bare file names, so an
// edited index cannot make the studio read, reveal or delete another file.
import { allowAssetDirectory, convertFileSrc, invoke, isDesktopHost } from '@/host';
import { writeBlobAtomic, type MediaData } from '../media/mediaStorage';

export const COVERS_UNAVAILABLE_TEXT = '封面目录不可用：独立封面存储仅桌面端支持';
export const INDEX_FILE = 'index.json';
export const MAX_COVERS = 60;

export interface CoverEntry {
  key: string;
  ratio: string;
  size: string;
  model: string;
  title: string;
  at: number;
}

let root: string | null = null;
let allowed = false;

/** Forgets the remembered folder (tests). */
export function resetCoversRootForTest(): void {
  root = null;
  allowed = false;
}

/** Images are shown through the asset protocol; the folder is allowed once per page. */
async function imageUrl(folder: string, name: string): Promise<string> {
  if (!allowed) {
    await allowAssetDirectory(folder).catch(() => undefined);
    allowed = true;
  }
  return convertFileSrc(`${folder}/${name}`);
}

/** The covers folder, looked up once; throws outside the host. */
export async function coversRoot(): Promise<string> {
  if (root) return root;
  if (!isDesktopHost()) throw new Error(COVERS_UNAVAILABLE_TEXT);
  const archive = await invoke('archive_default_root');
  if (!archive) throw new Error(COVERS_UNAVAILABLE_TEXT);
  root = `${archive.replace(/[\\/]+$/, '')}/covers`;
  return root;
}

/** A bare file name: no separators, not "." or "..", no control characters. */
export function isBareFileName(key: unknown): key is string {
  return typeof key === 'string' && key !== '' && key !== '.' && key !== '..' && !/[\\/\0]/.test(key) && !key.includes('..');
}

/** Keeps objects with a bare-name key and a numeric time; anything else reads as empty. */
export function readCoverIndex(text: string): CoverEntry[] {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  const str = (v: unknown): string => (typeof v === 'string' ? v : '');
  return data
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && isBareFileName((e as Record<string, unknown>).key) && typeof (e as Record<string, unknown>).at === 'number')
    .map((e) => ({ key: e.key as string, ratio: str(e.ratio), size: str(e.size), model: str(e.model), title: str(e.title), at: e.at as number }));
}

export async function loadCoverIndex(): Promise<CoverEntry[]> {
  const folder = await coversRoot();
  try {
    if (!(await invoke('fs_is_file', { root: folder, rel: INDEX_FILE }))) return [];
    return readCoverIndex(await invoke('fs_read_text', { root: folder, rel: INDEX_FILE }));
  } catch {
    return [];
  }
}

export async function saveCoverIndex(entries: CoverEntry[]): Promise<void> {
  const folder = await coversRoot();
  await writeBlobAtomic(folder, INDEX_FILE, new TextEncoder().encode(JSON.stringify(entries, null, 2)));
}

function checkKey(name: string): void {
  if (!isBareFileName(name)) throw new Error(`封面文件名无效：${name}`);
}

export async function writeCoverFile(name: string, blob: MediaData): Promise<void> {
  checkKey(name);
  await writeBlobAtomic(await coversRoot(), name, blob);
}

/** Deletes a cover file; errors (a missing file included) are ignored. */
export async function deleteCoverFile(name: string): Promise<void> {
  if (!isBareFileName(name)) return;
  try {
    await invoke('fs_delete', { root: await coversRoot(), rel: name });
  } catch {
    // Already gone, or the folder is unavailable: nothing to clean up.
  }
}

async function existing(name: string): Promise<string | null> {
  if (!isBareFileName(name)) return null;
  const folder = await coversRoot();
  const ok = await invoke('fs_is_file', { root: folder, rel: name }).catch(() => false);
  return ok ? folder : null;
}

/** The absolute path of an existing cover file, else null. */
export async function coverAbsPath(name: string): Promise<string | null> {
  const folder = await existing(name);
  return folder ? `${folder}/${name}` : null;
}

/** A displayable address of an existing cover file, else null. */
export async function coverUrl(name: string): Promise<string | null> {
  const folder = await existing(name);
  return folder ? imageUrl(folder, name) : null;
}

/** Addresses of the entries whose files exist, from one listing of the folder. */
export async function coverUrls(names: string[]): Promise<Map<string, string>> {
  const folder = await coversRoot();
  const out = new Map<string, string>();
  let present: Set<string>;
  try {
    const list = await invoke('fs_list_dir', { root: folder, rel: '.' });
    present = new Set(list.filter((e) => !e.is_dir).map((e) => e.name));
  } catch {
    return out;
  }
  for (const name of names) if (isBareFileName(name) && present.has(name)) out.set(name, await imageUrl(folder, name));
  return out;
}

/** Shows the file in its folder (the file manager's selection, else the folder). */
export async function revealCover(name: string): Promise<void> {
  if (!isBareFileName(name)) throw new Error(`封面文件名无效：${name}`);
  await invoke('reveal_artifact', { root: await coversRoot(), name });
}

/** New entries in front, cut to 60: the kept list and the entries pushed out. */
export function addCoverEntries(index: CoverEntry[], added: CoverEntry[]): { kept: CoverEntry[]; evicted: CoverEntry[] } {
  const all = [...[...added].reverse(), ...index];
  return { kept: all.slice(0, MAX_COVERS), evicted: all.slice(MAX_COVERS) };
}
