// Structured changes to shots, assets and voice rows. Expensive text fields
// of a shot are protected: a blank value clears one only when the patch
// names it in `clearFields`. Nothing here persists; the caller saves.
import {
  emptyAsset,
  emptyShot,
  isComicRecord,
  renumberShots,
  shotNumberOf,
  voiceProfileLine,
  type Asset,
  type ProjectRecord,
  type Shot,
  type VoiceProfile,
} from '@/records/projectRecord';

export const PROTECTED_SHOT_FIELDS = [
  'content', 'gridPrompt', 'scriptContent', 'tailFrameDescription', 'coreLock', 'firstFrame', 'spatialBlocking',
  'voiceSuggestions', 'beatBlueprint',
] as const;

const OPEN_SHOT_FIELDS = [
  'duration', 'shotType', 'cameraMovement', 'sceneNumber', 'location', 'characters', 'sceneProps', 'refIds', 'productId',
  'visualTone', 'description', 'pageStructure', 'readingOrder', 'bubbles', 'pageNarrativeFunction', 'pageHook',
  'pageSourceRanges',
] as const;

export interface ShotPatch {
  clearFields?: string[];
  epIndex?: unknown;
  [key: string]: unknown;
}

const isProtected = (k: string): boolean => (PROTECTED_SHOT_FIELDS as readonly string[]).includes(k);
const blank = (v: unknown): boolean => (Array.isArray(v) ? v.length === 0 : v === undefined || v === null || String(v).trim() === '');

/** Throws when `clearFields` names a field that may not be cleared. */
export function checkClearFields(patch: ShotPatch): void {
  const list = Array.isArray(patch?.clearFields) ? patch.clearFields.map(String) : [];
  const bad = list.filter((f) => !isProtected(f));
  if (bad.length) {
    throw new Error(`clearFields 包含不允许的字段：${bad.join('、')}。允许值：${PROTECTED_SHOT_FIELDS.join('、')}`);
  }
}

/** Applies the patch's fields; a blank over a protected value is refused and named in `blocked`. */
export function applyShotPatch(target: Shot, patch: ShotPatch, blocked: string[] = []): Shot {
  const shot = target as Record<string, unknown>;
  const clears = new Set(Array.isArray(patch.clearFields) ? patch.clearFields.map(String) : []);
  for (const key of PROTECTED_SHOT_FIELDS) {
    if (!(key in patch) || patch[key] === undefined) continue;
    const value = patch[key];
    if (!blank(value)) shot[key] = value;
    else if (clears.has(key)) shot[key] = key === 'beatBlueprint' ? [] : '';
    else if (!blank(shot[key])) blocked.push(key);
  }
  for (const key of OPEN_SHOT_FIELDS) {
    if (key in patch && patch[key] !== undefined) shot[key] = patch[key];
  }
  return target;
}

/** A given id must be an episode of the work; none gives the current episode, else the first. */
export function resolveEpisodeId(record: ProjectRecord, episodeId?: string | null): string {
  const episodes = record.episodes ?? [];
  if (episodeId) {
    if (episodes.length && !episodes.some((e) => e.id === episodeId)) throw new Error(`分集 id 不存在：${episodeId}`);
    return episodeId;
  }
  const current = record.currentEpisodeId;
  if (current && (episodes.length === 0 || episodes.some((e) => e.id === current))) return current;
  return episodes[0]?.id ?? '';
}

const isShotNumber = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v > 0;

/** The shots of one episode; shots without an episode belong to the first. */
function inEpisode(record: ProjectRecord, shot: Shot, episodeId: string): boolean {
  const first = record.episodes?.[0]?.id ?? '';
  return (shot.episodeId || first) === episodeId;
}

export interface UpsertShotsResult {
  added: number;
  updated: number;
  removed?: number;
  blockedClears?: string[];
}

export function upsertShots(record: ProjectRecord, episodeId: string | null | undefined, shots: ShotPatch[], merge = true): UpsertShotsResult {
  for (const s of shots) checkClearFields(s);
  const ep = resolveEpisodeId(record, episodeId);
  const result: UpsertShotsResult = { added: 0, updated: 0 };

  if (!merge) {
    const seen = new Set<number>();
    for (const s of shots) {
      if (!isShotNumber(s.epIndex)) {
        console.warn(`[upsertShots] 替换已取消：epIndex 必须是正整数，收到: ${String(s.epIndex)}`);
        return { added: 0, updated: 0 };
      }
      if (seen.has(s.epIndex)) {
        console.warn(`[upsertShots] 替换已取消：存在重复镜号 epIndex=${s.epIndex}`);
        return { added: 0, updated: 0 };
      }
      seen.add(s.epIndex);
    }
    const before = record.shots.filter((s) => inEpisode(record, s, ep)).length;
    record.shots = record.shots.filter((s) => !inEpisode(record, s, ep) || seen.has(shotNumberOf(s)));
    const after = record.shots.filter((s) => inEpisode(record, s, ep)).length;
    if (before - after > 0) result.removed = before - after;
  }

  const blockedClears: string[] = [];
  for (const s of shots) {
    if (!isShotNumber(s.epIndex)) {
      console.warn(`[upsertShots] epIndex 必须是正整数，收到: ${String(s.epIndex)}，跳过该镜`);
      continue;
    }
    const n = s.epIndex;
    const blocked: string[] = [];
    const existing = record.shots.find((x) => inEpisode(record, x, ep) && shotNumberOf(x) === n);
    if (existing) {
      applyShotPatch(existing, s, blocked);
      result.updated++;
    } else {
      const shot = emptyShot(record.shots.length + 1, 'agent');
      if (ep) shot.episodeId = ep;
      shot.epIndex = n;
      applyShotPatch(shot, s, blocked);
      record.shots.push(shot);
      result.added++;
    }
    if (blocked.length) blockedClears.push(`镜${n}：${blocked.join('、')}`);
  }
  if (blockedClears.length) result.blockedClears = blockedClears;
  renumberShots(record);
  return result;
}

export interface ShotLocator {
  shotId?: string;
  epIndex?: number;
  episodeId?: string;
}

export function patchShot(record: ProjectRecord, locator: ShotLocator, patch: ShotPatch, blocked: string[] = []): boolean {
  checkClearFields(patch);
  let shot = locator.shotId ? record.shots.find((s) => s.id === locator.shotId) : undefined;
  if (!shot && isShotNumber(locator.epIndex)) {
    const ep = resolveEpisodeId(record, locator.episodeId);
    shot = record.shots.find((s) => inEpisode(record, s, ep) && shotNumberOf(s) === locator.epIndex);
  }
  if (!shot) return false;
  applyShotPatch(shot, patch, blocked);
  return true;
}

export interface AssetPatch {
  type?: string;
  name?: string;
  [key: string]: unknown;
}

const ASSET_FIELDS = [
  'aliases', 'role', 'gender', 'voiceProfile', 'imagePrompt', 'parentAssetId', 'baseAssetName', 'variantLabel', 'variantKind',
  'variantScope',
] as const;

export function upsertAssets(
  record: ProjectRecord,
  assets: AssetPatch[],
): { added: number; updated: number; aliasChanges?: { name: string; removed: string[] }[] } {
  let added = 0;
  let updated = 0;
  const aliasChanges: { name: string; removed: string[] }[] = [];
  const comic = isComicRecord(record);
  for (const patch of assets) {
    const name = typeof patch.name === 'string' ? patch.name.trim() : '';
    if (!name) continue;
    const type = typeof patch.type === 'string' && patch.type ? patch.type : 'character';
    let asset: Asset | undefined = record.assets.find((a) => a.type === type && a.name === name);
    if (asset) updated++;
    else {
      asset = emptyAsset(type, name);
      record.assets.push(asset);
      added++;
    }
    if (Array.isArray(patch.aliases)) {
      const before = Array.isArray(asset.aliases) ? (asset.aliases as unknown[]).map(String) : [];
      const removed = before.filter((a) => !(patch.aliases as unknown[]).map(String).includes(a));
      if (removed.length) aliasChanges.push({ name, removed });
    }
    for (const key of ASSET_FIELDS) if (patch[key] !== undefined) (asset as Record<string, unknown>)[key] = patch[key];
    if (patch.importance !== undefined) {
      if (patch.importance === 'lead' || patch.importance === 'major') asset.importance = patch.importance;
      else delete asset.importance;
    }
    if (!comic && type === 'character' && typeof patch.voiceProfile === 'string' && patch.voiceProfile.trim()) {
      writeVoiceRow(record, { characterName: name, voiceType: patch.voiceProfile.trim() });
    }
  }
  return aliasChanges.length ? { added, updated, aliasChanges } : { added, updated };
}

const VOICE_KEYS = ['characterName', 'voiceType', 'ageFeel', 'texture', 'firstDelivery', 'notes'] as const;

/** Writes a voice row by character name; true when it was new. */
function writeVoiceRow(record: ProjectRecord, row: Partial<VoiceProfile>): boolean {
  const rows = (record.voiceProfiles ??= []);
  const existing = rows.find((r) => r.characterName === row.characterName);
  if (existing) {
    Object.assign(existing, row);
    return false;
  }
  rows.push({ characterName: '', voiceType: '', ageFeel: '', texture: '', firstDelivery: '', notes: '', ...row });
  return true;
}

export function upsertVoiceProfiles(record: ProjectRecord, rows: Partial<VoiceProfile>[]): { added: number; updated: number } {
  let added = 0;
  let updated = 0;
  for (const raw of rows) {
    const row: VoiceProfile = { characterName: '', voiceType: '', ageFeel: '', texture: '', firstDelivery: '', notes: '' };
    for (const k of VOICE_KEYS) row[k] = typeof raw[k] === 'string' ? (raw[k] as string).trim() : '';
    if (!row.characterName) continue;
    if (writeVoiceRow(record, row)) added++;
    else updated++;
    const card = record.assets.find((a) => a.type === 'character' && a.name === row.characterName);
    if (card) card.voiceProfile = voiceProfileLine(row);
  }
  return { added, updated };
}
