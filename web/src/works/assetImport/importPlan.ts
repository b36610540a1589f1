// The import plan: for every table row and every scanned image, what will
// happen to it against the work's cards, before anything is written.
import type { Asset } from '@/records/projectRecord';
import { nfc } from './assetTable';
import { comparePaths, parseImageName, pathType } from './imageFolder';
import type { AssetKind, PlanItem, PlanKind, ScannedImage, TableRow } from './importTypes';

interface ItemFields {
  type: string;
  role: string;
  imagePrompt?: string;
  voiceProfile?: string;
  importance?: string;
  importanceUnrecognized?: boolean;
}

interface ItemImage {
  path: string;
  ext: string;
  history: string[];
}

const cardName = (a: Asset): string => nfc(String(a.name ?? '').trim());
const text = (v: unknown): string => String(v ?? '').trim();

function baseItem(kind: PlanKind, name: string, reason: string, image?: { path: string; ext: string }): PlanItem {
  return {
    kind,
    name,
    sourcePath: image?.path ?? '',
    sourceExt: image?.ext ?? '',
    existingIds: [],
    type: '',
    role: '',
    imagePrompt: '',
    voiceProfile: '',
    reason,
    fillPrompt: false,
    fillVoice: false,
    overwritePrompt: false,
    overwriteVoice: false,
    history: [],
  };
}

export function cardsNamed(assets: readonly Asset[], name: string): Asset[] {
  const n = nfc(name.trim());
  return assets.filter((a) => cardName(a) === n);
}

/** The work's cards by normalised name, built once per plan. */
export type CardIndex = ReadonlyMap<string, Asset[]>;

export function cardIndex(assets: readonly Asset[]): CardIndex {
  const map = new Map<string, Asset[]>();
  for (const a of assets) {
    const n = cardName(a);
    const list = map.get(n);
    if (list) list.push(a);
    else map.set(n, [a]);
  }
  return map;
}

/** One name against the work's cards: conflict, attach, fill, overwrite, skip or create. */
export function classifyName(name: string, fields: ItemFields, image: ItemImage | null, cards: CardIndex): PlanItem {
  const same = cards.get(nfc(name.trim())) ?? [];
  const item = baseItem('create_without_image', name, 'ok', image ?? undefined);
  item.history = image?.history ?? [];
  item.imagePrompt = text(fields.imagePrompt);
  item.voiceProfile = text(fields.voiceProfile);
  if (same.length >= 2) {
    return { ...item, kind: 'conflict', reason: 'existing_name_conflict', existingIds: same.map((a) => a.id), type: fields.type, role: fields.role };
  }
  if (same.length === 1) {
    const card = same[0]!;
    const prompt = text(card.imagePrompt);
    const voice = text(card.voiceProfile);
    item.existingIds = [card.id];
    item.type = String(card.type);
    item.role = String(card.role ?? '');
    if (card.importance !== undefined) item.importance = String(card.importance);
    item.fillPrompt = !prompt && !!item.imagePrompt;
    item.fillVoice = !voice && !!item.voiceProfile;
    item.overwritePrompt = !!prompt && !!item.imagePrompt && prompt !== item.imagePrompt;
    item.overwriteVoice = !!voice && !!item.voiceProfile && voice !== item.voiceProfile;
    if (image) {
      item.kind = 'attach_existing';
      item.reason = text(card.imageKey) ? '增补图片' : 'ok';
    } else if (item.fillPrompt || item.fillVoice) {
      item.kind = 'fill_existing';
      item.reason = '填空文案';
    } else if (item.overwritePrompt || item.overwriteVoice) {
      item.kind = 'overwrite_existing';
      item.reason = '将覆盖文案';
    } else {
      item.kind = 'skip_existing';
      item.reason = 'skip_existing';
    }
    return item;
  }
  item.kind = image ? 'create_with_image' : 'create_without_image';
  item.reason = fields.importanceUnrecognized ? '未识别重要程度' : 'ok';
  item.type = fields.type;
  item.role = fields.role;
  if (fields.importance) item.importance = fields.importance;
  return item;
}

interface ReadImage {
  image: ScannedImage;
  name: string;
  seq: number;
  type: AssetKind | null;
  typeError?: 'unrecognized_type' | 'ambiguous_type';
}

// Planning runs as steps: `yield` marks a point where the sliced form may hand
// the page its thread back; the plain form runs the steps straight through.
type PlanSteps = Generator<void, PlanItem[], void>;

/** How many loop turns pass between pause points (the clock decides whether to pause). */
const STEP = 128;

function runSteps(steps: PlanSteps): PlanItem[] {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** How a sliced plan shares the page's thread. */
export interface PlanSlicing {
  /** Resolves when the page may go on with its plan (default: a zero timeout). */
  pause?: () => Promise<void>;
  /** The longest stretch of planning between pauses, in ms (default 8). */
  sliceMs?: number;
  /** True once the plan is no longer wanted: planning stops and resolves null. */
  cancelled?: () => boolean;
}

const timeout0 = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

async function runSliced(steps: PlanSteps, slicing: PlanSlicing): Promise<PlanItem[] | null> {
  const pause = slicing.pause ?? timeout0;
  const budget = slicing.sliceMs ?? 8;
  let start = performance.now();
  for (;;) {
    if (slicing.cancelled?.()) return null;
    const r = steps.next();
    if (r.done) return r.value;
    if (performance.now() - start >= budget) {
      await pause();
      start = performance.now();
    }
  }
}

/** A plan from images alone: images of one name make one card, the highest number current. */
export function planFolderImport(images: readonly ScannedImage[], assets: readonly Asset[], folderName: string): PlanItem[] {
  return runSteps(folderSteps(images, assets, folderName));
}

/** The folder plan in slices, pausing between them; null when cancelled. */
export function planFolderImportSliced(
  images: readonly ScannedImage[],
  assets: readonly Asset[],
  folderName: string,
  slicing: PlanSlicing = {},
): Promise<PlanItem[] | null> {
  return runSliced(folderSteps(images, assets, folderName), slicing);
}

function* folderSteps(images: readonly ScannedImage[], assets: readonly Asset[], folderName: string): PlanSteps {
  const items: PlanItem[] = [];
  const cards = cardIndex(assets);
  yield;
  const groups = new Map<string, ReadImage[]>();
  let turn = 0;
  for (const image of images) {
    if (++turn % STEP === 0) yield;
    const parsed = parseImageName(image.baseName);
    if (!image.baseName || !parsed.name) {
      items.push(baseItem('invalid', '', 'empty_name', image));
      continue;
    }
    const found = pathType(image.path, folderName);
    let type: AssetKind | null = 'type' in found ? found.type : null;
    let typeError = 'error' in found ? found.error : undefined;
    if (typeError === 'unrecognized_type' && parsed.prefixType) {
      type = parsed.prefixType;
      typeError = undefined;
    }
    const name = nfc(parsed.name);
    const read: ReadImage = { image, name, seq: parsed.seq, type, ...(typeError ? { typeError } : {}) };
    const list = groups.get(name);
    if (list) list.push(read);
    else groups.set(name, [read]);
  }
  for (const [name, group] of groups) {
    if (++turn % STEP === 0) yield;
    const each = (kind: PlanKind, reason: string): void => {
      for (const g of group) items.push({ ...baseItem(kind, name, reason, g.image), type: g.type ?? '' });
    };
    if (group.every((g) => g.typeError === 'unrecognized_type')) {
      each('invalid', 'unrecognized_type');
      continue;
    }
    if (group.some((g) => g.typeError === 'ambiguous_type')) {
      each('conflict', 'ambiguous_type');
      continue;
    }
    const types = new Set(group.map((g) => g.type).filter((t): t is AssetKind => t !== null));
    const seqs = group.map((g) => g.seq);
    if (types.size !== 1 || new Set(seqs).size !== seqs.length) {
      each('conflict', 'image_name_conflict');
      continue;
    }
    const ordered = [...group].sort((a, b) => a.seq - b.seq || comparePaths(a.image.path, b.image.path));
    const main = ordered[ordered.length - 1]!;
    items.push(
      classifyName(
        name,
        { type: [...types][0]!, role: '' },
        { path: main.image.path, ext: main.image.ext, history: ordered.slice(0, -1).map((g) => g.image.path) },
        cards,
      ),
    );
  }
  return items;
}

/** A plan from table rows, each row taking the images named like it (and its variants "名字（…）"). */
export function planTableImport(rows: readonly TableRow[], images: readonly ScannedImage[], assets: readonly Asset[]): PlanItem[] {
  return runSteps(tableSteps(rows, images, assets));
}

/** The table plan in slices, pausing between them; null when cancelled. */
export function planTableImportSliced(
  rows: readonly TableRow[],
  images: readonly ScannedImage[],
  assets: readonly Asset[],
  slicing: PlanSlicing = {},
): Promise<PlanItem[] | null> {
  return runSliced(tableSteps(rows, images, assets), slicing);
}

function* tableSteps(rows: readonly TableRow[], images: readonly ScannedImage[], assets: readonly Asset[]): PlanSteps {
  const items: PlanItem[] = [];
  const cards = cardIndex(assets);
  let turn = 0;
  yield;
  // Images by base name, and by every text before a "（" or "(" of it (variants "名字（…）").
  const byStart = new Map<string, ScannedImage[]>();
  const perBase = new Map<string, number>();
  const note = (key: string, im: ScannedImage): void => {
    const list = byStart.get(key);
    if (!list) byStart.set(key, [im]);
    else if (list[list.length - 1] !== im) list.push(im);
  };
  for (const im of images) {
    if (++turn % STEP === 0) yield;
    perBase.set(im.baseName, (perBase.get(im.baseName) ?? 0) + 1);
    note(im.baseName, im);
    for (let i = 0; i < im.baseName.length; i++) {
      const ch = im.baseName[i];
      if (ch === '（' || ch === '(') note(im.baseName.slice(0, i), im);
    }
  }
  const order = new Map(images.map((im, i) => [im, i]));
  yield;
  const candidates = (name: string): ScannedImage[] =>
    [...new Set(byStart.get(name) ?? [])].sort((a, b) => order.get(a)! - order.get(b)!);
  // How many usable rows match each base name.
  const matchedBy = new Map<string, number>();
  for (const row of rows) {
    if (++turn % STEP === 0) yield;
    if (row.error || !row.name) continue;
    for (const base of new Set(candidates(row.name).map((im) => im.baseName))) matchedBy.set(base, (matchedBy.get(base) ?? 0) + 1);
  }
  const used = new Set<ScannedImage>();
  for (const row of rows) {
    if (++turn % STEP === 0) yield;
    if (row.error === 'empty_name' || !row.name) {
      items.push(baseItem('invalid', '', 'empty_name'));
      continue;
    }
    if (row.error === 'malformed_row' || row.error === 'invalid_type') {
      items.push({ ...baseItem('invalid', row.name, row.error), role: row.role });
      continue;
    }
    if (row.error === 'table_name_conflict') {
      items.push({ ...baseItem('conflict', row.name, 'table_name_conflict'), type: row.type, role: row.role });
      continue;
    }
    const fields: ItemFields = {
      type: row.type || 'character',
      role: row.role,
      imagePrompt: row.imagePrompt,
      voiceProfile: row.voiceProfile,
      importance: row.importance,
      importanceUnrecognized: row.importanceUnrecognized,
    };
    const found = candidates(row.name);
    if (found.length === 0) {
      items.push(classifyName(row.name, fields, null, cards));
      continue;
    }
    const groups = new Map<string, ScannedImage[]>();
    for (const im of found) {
      used.add(im);
      const list = groups.get(im.baseName);
      if (list) list.push(im);
      else groups.set(im.baseName, [im]);
    }
    for (const [base, group] of groups) {
      if (group.length > 1 || (perBase.get(base) ?? 0) > 1 || (matchedBy.get(base) ?? 0) > 1) {
        for (const im of group) items.push({ ...baseItem('conflict', base, 'image_name_conflict', im), type: fields.type, role: row.role });
        continue;
      }
      const im = group[0]!;
      items.push(classifyName(base, fields, { path: im.path, ext: im.ext, history: [] }, cards));
    }
  }
  for (const im of images) {
    if (++turn % STEP === 0) yield;
    if (!used.has(im)) items.push(baseItem('unmatched_image', im.baseName, 'unmatched_image', im));
  }
  return items;
}
