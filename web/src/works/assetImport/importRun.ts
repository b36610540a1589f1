// Carrying out an import plan item by item. Each item stores its images,
// changes or adds its card and saves the work; a failed item takes back what
// it stored, and a refused save also stops the run. Afterwards the work's
// asset roster document is written anew.
import { toRaw } from 'vue';
import { invoke } from '@/host';
import { renderAssetsDoc } from '../patch/render';
import { type Asset, type ProjectRecord, emptyAsset } from '@/records/projectRecord';
import { workRoot } from '@/shell/workPaths';
import { cardsNamed } from './importPlan';
import type { ItemResult, PlanItem, PlanKind } from './importTypes';

export interface ImportContext {
  work: ProjectRecord;
  folder: string;
  /** The text-only run that replaces descriptions and voices. */
  overwrite: boolean;
  targetId: string;
  /** Ids in the store's list of works. */
  workIds: () => string[];
  currentWork: () => ProjectRecord | null;
  stopRequested: () => boolean;
  readImage: (path: string) => Promise<Uint8Array>;
  mediaKey: (work: ProjectRecord, card: Asset, ext: string) => Promise<string>;
  blobSet: (workId: string, key: string, bytes: Uint8Array) => Promise<void>;
  blobDel: (workId: string, key: string) => Promise<void>;
  /** Saves the work without notifying listeners; false when the save was refused. */
  persist: (work: ProjectRecord) => Promise<boolean>;
  /** Set once the run has stopped; later items do not run. */
  stopped?: boolean;
}

const RUNNABLE: ReadonlySet<PlanKind> = new Set([
  'create_with_image',
  'create_without_image',
  'attach_existing',
  'fill_existing',
  'overwrite_existing',
]);

const text = (v: unknown): string => String(v ?? '').trim();

function extOf(item: PlanItem, path: string): string {
  const given = path === item.sourcePath ? item.sourceExt : '';
  const clean = given.replace(/^\./, '').toLowerCase();
  if (clean) return clean;
  const dot = path.lastIndexOf('.');
  const fromPath = dot >= 0 && dot > path.lastIndexOf('/') ? path.slice(dot + 1).toLowerCase() : '';
  return fromPath || 'png';
}

function shouldStop(ctx: ImportContext): boolean {
  if (ctx.stopRequested()) return true;
  if (!ctx.workIds().includes(ctx.targetId)) return true;
  if (ctx.work.id !== ctx.targetId) return true;
  const current = ctx.currentWork();
  return !current || toRaw(current) !== toRaw(ctx.work);
}

/** Runs the items in order; once stopped, the rest are "unrun". */
export async function runAssetImport(items: readonly PlanItem[], ctx: ImportContext): Promise<ItemResult[]> {
  const results: ItemResult[] = [];
  for (const item of items) {
    if (!ctx.stopped && shouldStop(ctx)) ctx.stopped = true;
    if (ctx.stopped) {
      results.push({ name: item.name, kind: item.kind, status: 'unrun', reason: '未执行' });
      continue;
    }
    results.push(await runOne(item, ctx));
  }
  return results;
}

async function runOne(item: PlanItem, ctx: ImportContext): Promise<ItemResult> {
  const result = (status: ItemResult['status'], reason: string, extra: Partial<ItemResult> = {}): ItemResult => ({
    name: item.name,
    kind: item.kind,
    status,
    reason,
    ...extra,
  });
  if (!RUNNABLE.has(item.kind)) return result('skipped', item.reason);
  if (item.kind === 'overwrite_existing' && !ctx.overwrite) return result('skipped', '将覆盖文案');
  const work = ctx.work;
  const same = cardsNamed(work.assets, item.name);
  if (same.length >= 2) return result('failed', 'existing_name_conflict');
  const updatedAt = work.updatedAt;

  if (ctx.overwrite) {
    if (same.length !== 1) return result('skipped', 'skip_existing');
    const card = same[0]!;
    const before = { imagePrompt: card.imagePrompt, voiceProfile: card.voiceProfile };
    if (text(item.imagePrompt)) card.imagePrompt = text(item.imagePrompt);
    if (text(item.voiceProfile)) card.voiceProfile = text(item.voiceProfile);
    if (!(await ctx.persist(work))) {
      Object.assign(card, before);
      work.updatedAt = updatedAt;
      ctx.stopped = true;
      return result('failed', 'persist_failed');
    }
    return result('success', item.reason, { assetId: card.id });
  }

  const existing = same[0] ?? null;
  const paths = [...item.history, item.sourcePath].filter((p) => p);
  if (existing && (item.kind === 'create_with_image' || item.kind === 'create_without_image')) return result('skipped', 'skip_existing');
  if (existing && paths.length === 0 && item.kind !== 'fill_existing') return result('skipped', 'skip_existing');

  const target: Asset =
    existing ??
    (() => {
      const card = emptyAsset(item.type || 'character', item.name, item.role, item.imagePrompt);
      card.imageKeys = [];
      if (item.importance) card.importance = item.importance;
      if (text(item.voiceProfile)) card.voiceProfile = text(item.voiceProfile);
      return card;
    })();

  // Images first: history (oldest first), then the main image.
  const stored: string[] = [];
  const dropStored = async (): Promise<string | undefined> => {
    let orphan: string | undefined;
    for (const key of stored) {
      try {
        await ctx.blobDel(work.id, key);
      } catch {
        orphan ??= key;
      }
    }
    return orphan;
  };
  for (const path of paths) {
    let bytes: Uint8Array;
    try {
      bytes = await ctx.readImage(path);
    } catch {
      await dropStored();
      return result('failed', 'read_failed');
    }
    try {
      const ownKeys = [...(Array.isArray(target.imageKeys) ? target.imageKeys : []), ...stored];
      const key = await ctx.mediaKey(work, { ...target, imageKeys: ownKeys }, extOf(item, path));
      await ctx.blobSet(work.id, key, bytes);
      stored.push(key);
    } catch {
      await dropStored();
      return result('failed', 'blob_write_failed');
    }
  }

  const snapshot: Record<string, unknown> | null = existing ? { ...toRaw(existing) } : null;
  if (snapshot && Array.isArray(snapshot.imageKeys)) snapshot.imageKeys = [...(snapshot.imageKeys as string[])];
  if (existing) {
    if (!text(existing.imagePrompt) && text(item.imagePrompt)) existing.imagePrompt = text(item.imagePrompt);
    if (!text(existing.voiceProfile) && text(item.voiceProfile)) existing.voiceProfile = text(item.voiceProfile);
    for (const key of stored) {
      const hist = (Array.isArray(existing.imageKeys) ? existing.imageKeys : []).map((k) => String(k).trim()).filter((k) => k);
      if (!hist.includes(key)) hist.push(key);
      existing.imageKeys = hist;
      existing.imageKey = key;
    }
  } else {
    target.imageKeys = [...stored];
    target.imageKey = stored[stored.length - 1] ?? '';
    target.status = stored.length ? 'done' : 'idle';
    work.assets.push(target);
  }

  if (!(await ctx.persist(work))) {
    if (existing && snapshot) {
      for (const k of Object.keys(existing)) if (!(k in snapshot)) delete existing[k];
      Object.assign(existing, snapshot);
    } else {
      const i = work.assets.indexOf(target);
      if (i >= 0) work.assets.splice(i, 1);
      else {
        const j = work.assets.findIndex((a) => a.id === target.id);
        if (j >= 0) work.assets.splice(j, 1);
      }
    }
    work.updatedAt = updatedAt;
    const orphan = await dropStored();
    ctx.stopped = true;
    return orphan ? result('failed', 'orphan_blob', { orphanKey: orphan }) : result('failed', 'persist_failed');
  }
  return result('success', item.reason, { assetId: existing?.id ?? target.id });
}

const ROSTER_REL = 'outputs/04_视觉部/01_共用资产/资产库.md';

/** Writes the work's asset roster document from its cards. */
export async function writeAssetRoster(w: ProjectRecord): Promise<void> {
  await invoke('fs_write_text', { root: await workRoot(w.name, false), rel: ROSTER_REL, content: renderAssetsDoc(w) });
}
