// The feed store: raw material texts ("养料") under the skills folder and
// their manifest. Manifest changes run one after the other as
// read-modify-write steps; a failed step does not stop the queue.
import { invoke } from '@/host';
import { FEED_DIR, MANIFEST_REL, digestRel, feedRel } from './departments';
import { env, experienceRoot } from './environment';

export interface FeedRecord {
  id: string;
  title: string;
  source: string;
  chars: number;
  createdAt: number;
  rel: string;
  absorbedBy: Record<string, number>;
  contentHash: string;
  digestRel?: string;
  digestedAt?: number;
}

export interface FeedManifest {
  version: 1;
  feeds: FeedRecord[];
}

export const EMPTY_FEED_TEXT = '养料内容为空';
/** Ids this store makes. */
export const FEED_ID = /^ev-\d+-[0-9a-z]{6}$/;

/**
 * Whether a feed's files may be named after its id: one plain file-name stem
 * (no separator, no "." or ".." alone, no control characters). A hand-edited
 * manifest may hold any id; other ids are kept but never made into paths.
 */
export function isFileSafeFeedId(id: string): boolean {
  return id.length > 0 && id.length <= 200 && !/[\\/\u0000-\u001f]/.test(id) && !/^\.+$/.test(id);
}

export class DuplicateFeedError extends Error {
  readonly title: string;
  constructor(title: string) {
    super('该内容与已有养料「' + title + '」完全重复（内容哈希一致），无需重复添加');
    this.name = 'DuplicateFeedError';
    this.title = title;
  }
}

/** FNV-1a (32 bit) over the trimmed text's UTF-16 code units, then "-" and its length. */
export function feedContentHash(text: string): string {
  const t = text.trim();
  let h = 2166136261;
  for (let i = 0; i < t.length; i++) {
    h ^= t.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16) + '-' + t.length;
}

export async function readText(rel: string): Promise<string> {
  try {
    return await invoke('fs_read_text', { root: await experienceRoot(), rel });
  } catch {
    return '';
  }
}

export async function writeText(rel: string, content: string): Promise<void> {
  await invoke('fs_write_text_atomic', { root: await experienceRoot(), rel, content });
}

export async function deleteQuietly(rel: string): Promise<void> {
  try {
    await invoke('fs_delete', { root: await experienceRoot(), rel });
  } catch {
    // Deletes of feed files, digests and pruned backups ignore failures.
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * A record of the manifest, or null when it is no record at all. Records with
 * ids of other forms (added by hand or by another tool) are kept; their paths
 * are always rebuilt from the id, and left as stored when the id cannot name
 * a file, since such a record's files are never touched.
 */
function readRecord(raw: unknown): FeedRecord | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || raw.id === '') return null;
  const id = raw.id;
  const record: FeedRecord = {
    ...(raw as unknown as FeedRecord),
    absorbedBy: isObject(raw.absorbedBy) ? (raw.absorbedBy as Record<string, number>) : {},
  };
  if (!isFileSafeFeedId(id)) return record;
  record.rel = feedRel(id);
  if (record.digestRel !== undefined) record.digestRel = digestRel(id);
  return record;
}

export async function readFeedManifest(): Promise<FeedManifest> {
  const text = await readText(MANIFEST_REL);
  try {
    const value: unknown = JSON.parse(text);
    if (isObject(value) && Array.isArray(value.feeds)) {
      return { version: 1, feeds: value.feeds.map(readRecord).filter((r): r is FeedRecord => r !== null) };
    }
  } catch {
    // A missing or damaged manifest reads as empty.
  }
  return { version: 1, feeds: [] };
}

let queue: Promise<unknown> = Promise.resolve();

/** One read-modify-write step of the manifest, queued behind the others. */
export function manifestStep<T>(change: (manifest: FeedManifest) => T | Promise<T>): Promise<T> {
  const step = queue.then(async () => {
    const manifest = await readFeedManifest();
    const result = await change(manifest);
    await writeText(MANIFEST_REL, JSON.stringify(manifest, null, 2));
    return result;
  });
  queue = step.catch(() => {});
  return step;
}

function makeId(now: number): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.min(35, Math.floor(env.random() * 36)).toString(36);
  return 'ev-' + now + '-' + tail;
}

function titleOf(title: string, text: string): string {
  const given = title.trim();
  if (given) return given;
  const line = text.split(/\r?\n/).find((l) => l.trim() !== '');
  return line ? line.trim().slice(0, 40) : '未命名养料';
}

export async function addFeed(title: unknown, source: unknown, text: unknown): Promise<FeedRecord> {
  const body = String(text ?? '').trim();
  if (!body) throw new Error(EMPTY_FEED_TEXT);
  const hash = feedContentHash(body);
  const match = await manifestStep(async (manifest) => {
    for (const record of manifest.feeds) {
      if (record.contentHash) continue;
      const existing = await readFeedText(record);
      if (existing) record.contentHash = feedContentHash(existing);
    }
    return manifest.feeds.find((record) => record.contentHash === hash);
  });
  if (match) throw new DuplicateFeedError(match.title);
  const createdAt = env.now();
  const id = makeId(createdAt);
  const record: FeedRecord = {
    id,
    title: titleOf(String(title ?? ''), body),
    source: String(source ?? '').trim() || '手动添加',
    chars: body.length,
    createdAt,
    rel: feedRel(id),
    absorbedBy: {},
    contentHash: hash,
  };
  await writeText(record.rel, body);
  await manifestStep((manifest) => {
    manifest.feeds.unshift(record);
  });
  return record;
}

export function deleteFeed(id: string): Promise<number> {
  return deleteFeeds([id]);
}

export async function deleteFeeds(ids: readonly unknown[]): Promise<number> {
  const unique = [...new Set(ids.map((id) => String(id ?? '').trim()).filter((id) => id !== ''))];
  if (unique.length === 0) return 0;
  const wanted = new Set(unique);
  // Files go only once the manifest no longer names them, and only by paths rebuilt from valid ids.
  const matched = await manifestStep((manifest) => {
    const hit = manifest.feeds.filter((record) => wanted.has(record.id) && isFileSafeFeedId(record.id)).map((record) => feedRel(record.id));
    manifest.feeds = manifest.feeds.filter((record) => !wanted.has(record.id));
    return hit;
  });
  const digests = unique.filter(isFileSafeFeedId).map(digestRel);
  await Promise.all([...matched, ...digests].map(deleteQuietly));
  return unique.length;
}

/** The feed's text, or empty when it cannot be read. */
export function readFeedText(record: Pick<FeedRecord, 'id'>): Promise<string> {
  if (!isFileSafeFeedId(record.id)) return Promise.resolve('');
  return readText(feedRel(record.id));
}

export { FEED_DIR };
