// Media keys: the "/"-separated path of a media file under the work folder's
// "assets". Keys are formed from the episode, the shot or asset, and a
// sequence number that never repeats one already on disk or in the record,
// so a new picture or video never overwrites an older one.
import { invoke, isDesktopHost } from '@/host';
import { isObject } from '@/shell/values';
import { type Asset, type ProjectRecord, type Shot, isComicRecord, shotNumberOf } from '@/records/projectRecord';
import { workRoot } from '@/shell/workPaths';
import { zeroPad } from '@/shell/text/digits';

export type ShotMediaKind = 'grid' | 'video';

const TYPE_FOLDERS: Record<string, string> = { character: '角色', scene: '场景', prop: '道具', voice: '音色' };

/** "资产"/"音色" stand for unknown types of images and sounds. */
export function assetTypeFolder(type: unknown, sound = false): string {
  return TYPE_FOLDERS[String(type)] ?? (sound ? '音色' : '资产');
}

const UNSAFE_RUN = /[\\/:*?"<>|\s]+/g;

/** The asset name as a file name: unsafe runs become "_", at most 80 characters. */
export function safeAssetName(name: unknown): string {
  const text = typeof name === 'string' && name !== '' ? name : '未命名';
  const cut = Array.from(text.replace(UNSAFE_RUN, '_')).slice(0, 80).join('');
  return cut || '未命名';
}

/** The episode number of a shot: its episode's index, else the first episode's, else 1. */
export function shotEpisodeNumber(work: ProjectRecord, shot: Pick<Shot, 'episodeId'>): number {
  const episodes = Array.isArray(work.episodes) ? work.episodes : [];
  const own = shot.episodeId ? episodes.find((e) => e.id === shot.episodeId) : undefined;
  const index = own?.index ?? episodes[0]?.index;
  return typeof index === 'number' && Number.isFinite(index) && index > 0 ? Math.floor(index) : 1;
}

/** The folder and prefix of a shot's media, without the sequence. */
export function shotMediaSlot(work: ProjectRecord, shot: Shot, kind: ShotMediaKind): { folder: string; prefix: string } {
  const comic = isComicRecord(work);
  const ep = shotEpisodeNumber(work, shot);
  const number = zeroPad(Math.max(1, shotNumberOf(shot)), 3);
  if (comic) return { folder: `第${ep}话/分页画面`, prefix: `页${number}_` };
  return { folder: `第${ep}集/${kind === 'grid' ? '分镜图' : '视频'}`, prefix: `镜${number}_` };
}

const escapeRe = (s: string): string => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** 1 + the highest sequence among keys "<folder>/<prefix><digits>."; 1 when none. */
export function nextSequenceFromMediaKeys(keys: unknown[], folder: string, prefix: string): number {
  const re = new RegExp(`^${escapeRe(`${folder}/${prefix}`)}(\\d+)\\.`);
  let max = 0;
  for (const k of keys) {
    const m = typeof k === 'string' ? re.exec(k.replace(/\\/g, '/')) : null;
    if (m) max = Math.max(max, Number(m[1]));
  }
  return max + 1;
}

/**
 * 1 + the highest number directly after `prefix` among the names in
 * "assets/<folder>" of the work. Outside the host, where there is no disk
 * to look at, the time in milliseconds modulo 100,000 keeps keys apart.
 */
export async function nextSequenceOnDisk(workName: string, folder: string, prefix: string): Promise<number> {
  if (!isDesktopHost()) return Date.now() % 100_000;
  try {
    const root = await workRoot(workName, false);
    const entries = await invoke('fs_list_dir', { root, rel: `assets/${folder}` });
    const re = new RegExp(`^${escapeRe(prefix)}(\\d+)`);
    let max = 0;
    for (const e of entries) {
      const m = re.exec(e.name);
      if (m) max = Math.max(max, Number(m[1]));
    }
    return max + 1;
  } catch {
    return 1;
  }
}

/** (project id, folder, prefix) → the last number this page handed out. */
const handedOut = new Map<string, number>();

function historyKeys(shot: Shot, kind: ShotMediaKind): unknown[] {
  if (kind === 'grid') return [shot.gridKey, ...(Array.isArray(shot.gridKeys) ? shot.gridKeys : [])];
  const hist = Array.isArray(shot.videoHist) ? shot.videoHist : [];
  return [shot.videoKey, ...hist.map((h) => (isObject(h) ? h.key : undefined))];
}

/** A new key for a shot's storyboard image ("grid") or video; never one handed out before. */
export async function shotMediaKey(work: ProjectRecord, shot: Shot, kind: ShotMediaKind, ext?: string): Promise<string> {
  const { folder, prefix } = shotMediaSlot(work, shot, kind);
  const onDisk = await nextSequenceOnDisk(work.name, folder, prefix);
  // From here to remembering the number nothing awaits, so concurrent calls differ.
  const memo = `${work.id}\u0000${folder}\u0000${prefix}`;
  const seq = Math.max(onDisk, nextSequenceFromMediaKeys(historyKeys(shot, kind), folder, prefix), (handedOut.get(memo) ?? 0) + 1);
  handedOut.set(memo, seq);
  return `${folder}/${prefix}${seq}.${ext || (kind === 'grid' ? 'png' : 'mp4')}`;
}

/** A new key for an asset image. */
export async function assetMediaKey(work: ProjectRecord, asset: Asset, ext = 'png'): Promise<string> {
  const folder = `资产/${assetTypeFolder(asset.type)}`;
  const prefix = `${safeAssetName(asset.name)}_`;
  const own = [asset.imageKey, ...(Array.isArray(asset.imageKeys) ? asset.imageKeys : [])];
  const seq = Math.max(await nextSequenceOnDisk(work.name, folder, prefix), nextSequenceFromMediaKeys(own, folder, prefix));
  return `${folder}/${prefix}${seq}.${ext || 'png'}`;
}

/** A key for a voice card's sound: the safe name, then "_2", "_3", … free in `taken` and on disk. */
export async function voiceMediaKey(work: ProjectRecord, asset: Asset, ext = 'mp3', taken: string[] = []): Promise<string> {
  const folder = `资产/${assetTypeFolder(asset.type, true)}`;
  const base = safeAssetName(asset.name);
  const onDisk = new Set<string>();
  if (isDesktopHost()) {
    try {
      const root = await workRoot(work.name, false);
      const entries = await invoke('fs_list_dir', { root, rel: `assets/${folder}` });
      for (const e of entries) onDisk.add(e.name.toLowerCase());
    } catch {
      // A folder that cannot be listed counts as empty.
    }
  }
  const used = new Set(taken);
  const e = ext || 'mp3';
  for (let n = 1; ; n++) {
    const file = n === 1 ? `${base}.${e}` : `${base}_${n}.${e}`;
    const key = `${folder}/${file}`;
    if (!used.has(key) && !onDisk.has(file.toLowerCase())) return key;
  }
}

/** Forgets the handed-out numbers (tests). */
export function resetMediaKeysForTest(): void {
  handedOut.clear();
}
