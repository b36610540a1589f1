// The work record (`project.json`) and its parts, the constructors of new
// records and the shot helpers that order and find shots. Records keep every
// key they were read with: the types name the keys this module knows, and an
// index signature carries the rest through a load and a save.
import { shortId } from '@/shell/util';
import { planOf, settleStoredPlanKey, type PlanHolder } from './workPlan';
import { isFiniteNumber, isObject } from '@/shell/values';
import type { ProductType } from '@/shell/productLines';

export interface Episode {
  id: string;
  index: number;
  title: string;
  status: string;
  updatedAt: number;
  [key: string]: unknown;
}

export interface VideoHistEntry {
  key?: string;
  url?: string;
}

export interface Shot {
  id: string;
  index: number;
  createdAt: number;
  createdBy: string;
  duration: string;
  content: string;
  gridPrompt: string;
  tailFrameDescription: string;
  shotType: string;
  cameraMovement: string;
  coreLock: string;
  scriptContent: string;
  sceneNumber: string;
  location: string;
  characters: string[];
  sceneProps: string[];
  refIds: string[] | null;
  lowConfidence: boolean;
  gridKey: string;
  gridStatus: string;
  gridErr: string;
  videoKey: string;
  videoUrl: string;
  status: string;
  err: string;
  videoRefKeys: string[];
  episodeId?: string;
  epIndex?: number;
  gridKeys?: string[];
  videoHist?: VideoHistEntry[];
  [key: string]: unknown;
}

export interface Asset {
  id: string;
  type: string;
  name: string;
  role: string;
  gender: string;
  voiceProfile: string;
  imagePrompt: string;
  imageKey: string;
  refKey: string;
  status: string;
  err: string;
  createdAt: number;
  imageKeys?: string[];
  audioKey?: string;
  audioKeys?: string[];
  audioFileName?: string;
  audioDurationMs?: number;
  [key: string]: unknown;
}

export interface VoiceProfile {
  characterName: string;
  voiceType: string;
  ageFeel: string;
  texture: string;
  firstDelivery: string;
  notes: string;
  [key: string]: unknown;
}

export interface ProjectRecord {
  id: string;
  name: string;
  assets: Asset[];
  shots: Shot[];
  voiceProfiles?: VoiceProfile[];
  episodes?: Episode[];
  currentEpisodeId?: string;
  updatedAt: number;
  productType?: ProductType;
  spec?: Record<string, unknown>;
  draft?: true;
  external?: true;
  [key: string]: unknown;
}

/** One row of the works list ("palvo_projects"), newest first. */
export interface ProjectIndexEntry {
  id: string;
  name: string;
  updatedAt: number;
  shots: number;
  assets: number;
  draft?: boolean;
  productType?: ProductType;
  external?: boolean;
  /** An external work whose folder was not found. */
  moved?: boolean;
  pinned?: boolean;
  hasProjectJson?: boolean;
  [key: string]: unknown;
}

export const DEFAULT_PROJECT_NAME = '未命名项目';
export const DEFAULT_DRAFT_NAME = '未命名作品';
/** Work names become folder names: a separator would put the folder elsewhere. */
export const NAME_SEPARATOR_TEXT = '名称不能包含 / 或 \\';

export function hasNameSeparator(name: string): boolean {
  return /[\\/]/.test(name);
}

export function newProject(name: string, draft = false, productType: ProductType = 'palvo'): ProjectRecord {
  const record: ProjectRecord = {
    id: shortId(),
    name: name || DEFAULT_PROJECT_NAME,
    assets: [],
    shots: [],
    voiceProfiles: [],
    updatedAt: Date.now(),
    productType,
  };
  if (draft) record.draft = true;
  return record;
}

/** A shot with every default key, in the stored order. */
export function emptyShot(index: number, createdBy = 'agent'): Shot {
  return {
    id: shortId(),
    index,
    createdAt: Date.now(),
    createdBy,
    duration: '',
    content: '',
    gridPrompt: '',
    tailFrameDescription: '',
    shotType: '',
    cameraMovement: '',
    coreLock: '',
    scriptContent: '',
    sceneNumber: '',
    location: '',
    characters: [],
    sceneProps: [],
    refIds: null,
    lowConfidence: false,
    gridKey: '',
    gridStatus: 'idle',
    gridErr: '',
    videoKey: '',
    videoUrl: '',
    status: 'idle',
    err: '',
    videoRefKeys: [],
  };
}

/** An asset with every default key. */
export function emptyAsset(type: string, name: string, role = '', imagePrompt = ''): Asset {
  return {
    id: shortId(),
    type,
    name,
    role,
    gender: '',
    voiceProfile: '',
    imagePrompt,
    imageKey: '',
    refKey: '',
    status: 'idle',
    err: '',
    createdAt: Date.now(),
  };
}

/** A voice card; a given sound becomes its shown and only stored sound. */
export function emptyVoiceCard(
  name: string,
  role = '',
  audio?: { key: string; fileName?: string; durationMs?: number },
): Asset {
  const card = emptyAsset('voice', name, role);
  if (audio?.key) {
    card.audioKey = audio.key;
    card.audioKeys = [audio.key];
    if (audio.fileName) card.audioFileName = audio.fileName;
    if (audio.durationMs !== undefined) card.audioDurationMs = audio.durationMs;
  }
  return card;
}

/** A character's fixed voice line from its profile: the non-empty parts joined with " + ". */
export function voiceProfileLine(p: VoiceProfile): string {
  const first = p.firstDelivery ? `首次发声${p.firstDelivery}` : '';
  return [p.voiceType, p.ageFeel, p.texture, first, p.notes].filter((x) => x).join(' + ');
}

/** What the product-line readers need of a work: its own line and its plan. */
export type LinedWork = PlanHolder & { productType?: unknown };

/** The product line of a record: `productType`, else the plan's, else "palvo". */
export function productTypeOf(record: LinedWork | null | undefined): ProductType {
  const own = record?.productType;
  if (own === 'palvo' || own === 'comic' || own === 'ecom' || own === 'drama') return own;
  const planned = planOf(record)?.productType;
  if (planned === 'comic' || planned === 'ecom' || planned === 'drama') return planned;
  return 'palvo';
}

export function isComicRecord(record: LinedWork | null | undefined): boolean {
  return productTypeOf(record) === 'comic';
}

/** "第<n>集", or "第<n>话" for comic works. */
export function episodeTitle(index: number, comic: boolean): string {
  return `第${index}${comic ? '话' : '集'}`;
}

/** The shot (or page) number: `epIndex`, else `index`, floored when above 0; else 0. */
export function shotNumberOf(shot: { epIndex?: unknown; index?: unknown } | null | undefined): number {
  if (!shot) return 0;
  for (const v of [shot.epIndex, shot.index]) {
    if (v !== undefined && v !== null) return isFiniteNumber(v) && v > 0 ? Math.floor(v) : 0;
  }
  return 0;
}

/**
 * The shots of one episode (default the first); all shots when the work has
 * no episodes. Shots without `episodeId` belong to the first episode.
 */
export function shotsOfEpisode(shots: Shot[], episodes: Episode[] | undefined, episodeId?: string): Shot[] {
  if (!episodes || episodes.length === 0) return shots;
  const first = episodes[0]!.id;
  const wanted = episodeId || first;
  return shots.filter((s) => (s.episodeId || first) === wanted);
}

/** The shot after `shotId` in the record's order (among `ids` when given); null when last or not found. */
export function nextShotOf(record: ProjectRecord, shotId: string, ids?: string[]): Shot | null {
  const pool = ids ? record.shots.filter((s) => ids.includes(s.id)) : record.shots;
  const i = pool.findIndex((s) => s.id === shotId);
  return i >= 0 && i + 1 < pool.length ? pool[i + 1]! : null;
}

/**
 * Orders shots by their episode's index (unknown episodes last), then by
 * `epIndex` (else `index`); then numbers `index` over all shots and
 * `epIndex` within each episode. Shots without `episodeId` form one group.
 */
export function renumberShots(record: ProjectRecord): void {
  const episodeIndex = new Map((record.episodes ?? []).map((e) => [e.id, e.index]));
  const groupOf = (s: Shot): number => (s.episodeId ? (episodeIndex.get(s.episodeId) ?? 9999) : 0);
  const order = (s: Shot): number => {
    const v = s.epIndex ?? s.index;
    return isFiniteNumber(v) ? v : 0;
  };
  // Shots without an episode sort and count with the episode they belong to (the first).
  const firstId = record.episodes?.[0]?.id ?? '';
  const firstIndex = record.episodes?.[0]?.index ?? 0;
  const sortKey = (s: Shot): number => (s.episodeId ? groupOf(s) : firstIndex);
  const sorted = record.shots
    .map((s, i) => ({ s, i }))
    .sort((a, b) => sortKey(a.s) - sortKey(b.s) || order(a.s) - order(b.s) || a.i - b.i)
    .map((x) => x.s);
  const counts = new Map<string, number>();
  sorted.forEach((s, i) => {
    s.index = i + 1;
    const group = s.episodeId || firstId;
    const n = (counts.get(group) ?? 0) + 1;
    counts.set(group, n);
    s.epIndex = n;
  });
  record.shots = sorted;
}

/** Ids (non-empty) of the episodes, shots and assets that `other` holds and `mine` lacks. */
export function missingStructure(
  mine: Partial<ProjectRecord>,
  other: Partial<ProjectRecord>,
): { episodes: string[]; shots: string[]; assets: string[] } {
  const lacking = (a: unknown, b: unknown): string[] => {
    const have = new Set((Array.isArray(a) ? a : []).map((x) => (isObject(x) ? x.id : undefined)));
    return (Array.isArray(b) ? b : [])
      .map((x) => (isObject(x) && typeof x.id === 'string' ? x.id : ''))
      .filter((id) => id !== '' && !have.has(id));
  };
  return {
    episodes: lacking(mine.episodes, other.episodes),
    shots: lacking(mine.shots, other.shots),
    assets: lacking(mine.assets, other.assets),
  };
}

const AUTO_DRAFT_NAME = /^未命名作品-\d{4}-\d{4}$/;

/** A draft, or an untouched work with the automatic draft name. */
export function isAutoDraftMeta(entry: Partial<ProjectIndexEntry>): boolean {
  if (entry.draft) return true;
  return AUTO_DRAFT_NAME.test(String(entry.name ?? '')) && !entry.shots && !entry.assets;
}

/**
 * Puts work that was running when the page closed back to rest and drops
 * `promptProfile` from the assets; fills lists a damaged file left out;
 * takes a plan stored under the old key back to `spec`.
 */
export function settleLoadedRecord(record: ProjectRecord): void {
  settleStoredPlanKey(record);
  if (!Array.isArray(record.shots)) record.shots = [];
  if (!Array.isArray(record.assets)) record.assets = [];
  for (const s of record.shots) {
    if (s.gridStatus === 'pending') s.gridStatus = 'idle';
    if (s.status === 'pending') s.status = 'idle';
  }
  for (const a of record.assets) {
    if (a.status === 'pending') a.status = 'idle';
    delete a.promptProfile;
  }
}

/** The list row of a record. */
export function indexEntryOf(record: ProjectRecord): ProjectIndexEntry {
  const entry: ProjectIndexEntry = {
    id: record.id,
    name: record.name,
    updatedAt: record.updatedAt,
    shots: record.shots?.length ?? 0,
    assets: record.assets?.length ?? 0,
  };
  if (record.draft) entry.draft = true;
  entry.productType = productTypeOf(record);
  return entry;
}
