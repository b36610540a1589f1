// Operations of the asset views that change a work and its media: deleting
// cards (saved first, then only media no one else uses is deleted), building
// voice cards from picked sound files, and dropping an image version.
import { invoke } from '@/host';
import { humanizeError } from '@/shell/humanizeError';
import { showToast } from '@/shell/toasts';
import { VOICE_EXTENSIONS, audioDurationMs, baseNameOf, isAudioFile } from '@/media/audio';
import { type Asset, type ProjectRecord, emptyVoiceCard } from '@/records/projectRecord';
import { blobDel, blobSet } from '../media/mediaStorage';
import { voiceMediaKey } from '../media/mediaKeys';
import { workRoot } from '@/shell/workPaths';
import { bumpMediaVersion } from './mediaUrl';
import { cardMediaKeys, uniqueCardName, unusedKeys } from './assetList';
import { fileExtension } from '@/shell/text/fileNames';

/** What saving a work needs: the projects store's `persistProject`. */
export interface WorkSaver {
  persistProject(record: ProjectRecord | null | undefined, options?: { allowStructuralLoss?: boolean }): Promise<boolean>;
}

/**
 * Deletes the media keys that nothing in the work uses any more, bumping
 * each. Answers the text naming the files that could not be deleted ("" when none).
 */
export async function cleanupMedia(work: ProjectRecord, keys: Iterable<string>): Promise<string> {
  const failed: string[] = [];
  for (const key of unusedKeys(keys, work)) {
    try {
      await blobDel(work.id, key);
    } catch (e) {
      failed.push(`${key}（${humanizeError(e)}）`);
    }
    bumpMediaVersion(key);
  }
  return failed.length > 0 ? `清理媒体文件失败：${failed.slice(0, 3).join('、')}${failed.length > 3 ? '…' : ''}` : '';
}

/** Shows a done message, or the done message with the cleanup failure as an error. */
export function reportDone(message: string, cleanupProblem: string): void {
  if (cleanupProblem) showToast(`${message}，但${cleanupProblem}`, 'err');
  else showToast(message, 'ok');
}

/**
 * Removes cards and the voice profiles of their names, saves the work with
 * structural loss allowed, and only then deletes their media that no other
 * card, shot or plan entry uses. A refused save puts the cards back and
 * deletes nothing. Answers null when the cards stay, else the cleanup
 * problem ("" when every file went).
 */
export async function deleteAssetCards(store: WorkSaver, work: ProjectRecord, cards: readonly Asset[]): Promise<string | null> {
  const ids = new Set(cards.map((c) => c.id));
  const names = new Set(cards.map((c) => String(c.name ?? '').trim()).filter((n) => n));
  const keptAssets = work.assets;
  const keptProfiles = work.voiceProfiles;
  const keys = cards.flatMap(cardMediaKeys);
  work.assets = work.assets.filter((a) => !ids.has(a.id));
  if (Array.isArray(work.voiceProfiles)) {
    work.voiceProfiles = work.voiceProfiles.filter((p) => !names.has(String(p.characterName ?? '').trim()));
  }
  if (!(await store.persistProject(work, { allowStructuralLoss: true }))) {
    work.assets = keptAssets;
    work.voiceProfiles = keptProfiles;
    return null;
  }
  return cleanupMedia(work, keys);
}

export interface VoiceUploadResult {
  made: Asset[];
  failed: string[];
  saved: boolean;
}

/**
 * One voice card per picked audio file: name from the file (made unique),
 * sound stored under a fresh voice key, duration decoded when possible.
 * Files that are not audio (by extension and content) fail.
 */
export async function createVoiceCards(store: WorkSaver, work: ProjectRecord, files: readonly File[]): Promise<VoiceUploadResult> {
  const made: Asset[] = [];
  const failed: string[] = [];
  const taken = work.assets.flatMap((a) => [a.audioKey, ...(a.audioKeys ?? [])]).filter((k): k is string => !!k);
  for (const file of files) {
    try {
      if (!(await isAudioFile(file))) throw new Error('不是可识别的音频文件');
      const name = uniqueCardName(work.assets, baseNameOf(file.name) || '音色');
      const card = emptyVoiceCard(name);
      const ext = fileExtension(file.name.trim(), { alphanumeric: true });
      const key = await voiceMediaKey(work, card, (VOICE_EXTENSIONS as readonly string[]).includes(ext) ? ext : 'mp3', taken);
      await blobSet(work.id, key, file);
      taken.push(key);
      card.audioKey = key;
      card.audioKeys = [key];
      card.audioFileName = file.name;
      try {
        card.audioDurationMs = await audioDurationMs(file);
      } catch {
        // A sound the page cannot decode keeps no duration.
      }
      bumpMediaVersion(key);
      work.assets.push(card);
      made.push(work.assets[work.assets.length - 1]!);
    } catch {
      failed.push(file.name);
    }
  }
  const saved = made.length > 0 ? await store.persistProject(work) : true;
  return { made, failed, saved };
}

/** The toast text after a voice upload. */
export function voiceUploadMessage(result: VoiceUploadResult): string {
  const parts = [`已建 ${result.made.length} 张音色卡`];
  if (result.failed.length > 0) {
    parts.push(`失败 ${result.failed.length} 个（${result.failed.slice(0, 3).join('、')}${result.failed.length > 3 ? '…' : ''}）`);
  }
  return parts.join('，');
}

/**
 * Drops the card's current image: the history gives the new current image
 * (the last one, status "done") or none (status "idle"). The work is saved
 * first; the file is deleted only when nothing else uses it. Answers the
 * done text and the cleanup problem, or null when the save was refused
 * (nothing deleted, card as it was).
 */
export async function deleteCurrentImage(
  store: WorkSaver,
  work: ProjectRecord,
  card: Asset,
): Promise<{ message: string; problem: string } | null> {
  const key = card.imageKey;
  if (!key) return null;
  const before = { imageKey: card.imageKey, imageKeys: card.imageKeys, status: card.status };
  const rest = (card.imageKeys ?? []).filter((k) => k && k !== key);
  card.imageKeys = rest;
  card.imageKey = rest[rest.length - 1] ?? '';
  card.status = card.imageKey ? 'done' : 'idle';
  if (!(await store.persistProject(work, { allowStructuralLoss: true }))) {
    Object.assign(card, before);
    return null;
  }
  const problem = await cleanupMedia(work, [key]);
  return { message: card.imageKey ? '已删除该版本，已切到上一版' : '已删除资产图', problem };
}

/** Opens the work's asset folder, or its voice folder, in the file manager; creates it when missing. */
export async function openAssetFolder(workName: string, voice: boolean): Promise<void> {
  const root = await workRoot(workName, false);
  const rel = voice ? 'assets/资产/音色' : 'assets/资产';
  await invoke('fs_ensure_dir', { root, rel });
  await invoke('open_path', { path: `${root.replace(/[\\/]+$/, '')}/${rel}` });
}
