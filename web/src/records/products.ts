// The product list of an e-commerce work: rows, ids, the manifest file, and
// the assignment of dropped text and image files to products.
import { isObject } from '@/shell/values';

export interface ProductImage {
  key: string;
  name: string;
}

export interface ProductRow {
  id: string;
  name: string;
  imageKeys?: string[];
  images?: ProductImage[];
  materials?: string;
  [key: string]: unknown;
}

/** A product name compared for duplicates: lower case, without a "p1-" prefix, blanks, brackets and marks. */
export function normalizeProductName(name: string): string {
  return name
    .toLowerCase()
    .replace(/^p\d+[-_]/u, '')
    .replace(/[\s_\-()（）[\]【】{}<>《》.]/gu, '');
}

export const MAX_PRODUCT_IMAGES = 6;
export const PRODUCT_FOLDER = '02_编辑部/00_原文/产品';
export const PRODUCT_MANIFEST_FILE = '产品清单.md';
export const AD_COUNT_NOTE = '（每个产品一条广告；15/30 秒一镜时每个产品只出 1 镜）';

const trimmed = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The first free id of "p1" … "p9999", else "p" + the current time. */
export function nextProductId(list: { id?: unknown }[]): string {
  const used = new Set(list.map((p) => trimmed(p.id)));
  for (let i = 1; i <= 9999; i++) if (!used.has(`p${i}`)) return `p${i}`;
  return `p${Date.now()}`;
}

/** The plan's products, trimmed, nameless ones dropped, missing ids filled; else the single product name. */
export function productsOf(ecom: unknown): ProductRow[] {
  const e = isObject(ecom) ? ecom : {};
  const out: ProductRow[] = [];
  for (const raw of Array.isArray(e.products) ? e.products : []) {
    if (!isObject(raw)) continue;
    const name = trimmed(raw.name);
    if (!name) continue;
    const keys = (Array.isArray(raw.imageKeys) ? raw.imageKeys : []).map(trimmed).filter((k) => k);
    out.push({ ...raw, id: trimmed(raw.id), name, imageKeys: keys });
  }
  for (const row of out) if (!row.id) row.id = nextProductId(out);
  if (out.length === 0 && trimmed(e.productName)) return [{ id: 'p1', name: trimmed(e.productName) }];
  return out;
}

export function adCount(ecom: unknown): number {
  return Math.max(1, productsOf(ecom).length);
}

// eslint-disable-next-line no-control-regex
const UNSAFE_IN_NAME = /[<>:"/\\|?*\u0000-\u001f\u007f]/gu;

/** "<id>-<name>" with characters a file name may not hold removed, at most 40 characters of name. */
export function productFileStem(id: string, name: string): string {
  const clean = Array.from(name.replace(UNSAFE_IN_NAME, '').replace(/\s+/gu, ' ').trim()).slice(0, 40).join('').trim();
  return `${id}-${clean || '未命名'}`;
}

export function renderProductManifest(rows: { id: string; name: string; rel: string }[]): string {
  return [
    '# 产品清单',
    '',
    '本文件由立项窗生成。每个产品一份资料。AI 按 id 读取对应文件，禁止把 A 产品事实写进 B 产品广告。',
    '',
    '| id | 产品名 | 资料路径 |',
    '|---|---|---|',
    ...rows.map((r) => `| ${r.id} | ${r.name} | ${r.rel} |`),
    '',
    `广告条数：${Math.max(1, rows.length)}${AD_COUNT_NOTE}`,
  ].join('\n');
}

/** The "## 产品：<name>" sections of a text; fewer than two headings give none. */
export function splitProductSections(text: string): { name: string; materials: string }[] {
  const heads = [...text.matchAll(/^##[ \t]*产品[ \t]*[：:][ \t]*(.*)$/gmu)];
  if (heads.length < 2) return [];
  return heads.map((m, i) => ({
    name: m[1]!.trim(),
    materials: text.slice(m.index! + m[0].length, i + 1 < heads.length ? heads[i + 1]!.index : text.length).trim(),
  }));
}

/**
 * Appends materials to the first named row whose name equals, contains or is
 * contained in `name`; else fills the first row without name and materials;
 * else adds a row. Names compare trimmed, and a blank name matches no row
 * (every name "contains" it).
 */
export function mergeProductMaterials(rows: ProductRow[], name: string, materials: string): ProductRow[] {
  const wanted = name.trim();
  const hit = wanted
    ? rows.find((r) => {
        const own = r.name.trim();
        return own && (own === wanted || own.includes(wanted) || wanted.includes(own));
      })
    : undefined;
  if (hit) {
    if (materials) hit.materials = hit.materials ? `${hit.materials}\n\n${materials}` : materials;
    return rows;
  }
  const empty = rows.find((r) => !r.name.trim() && !r.materials?.trim());
  if (empty) {
    empty.name = wanted;
    empty.materials = materials;
    return rows;
  }
  rows.push({ id: nextProductId(rows), name: wanted, materials, images: [] });
  return rows;
}

/** A file name without its extension, trimmed. */
export const stemOf = (fileName: string): string => fileName.replace(/\.[^./\\]*$/u, '').trim();

/** Each text's product sections, or the whole text as the materials of the product named after its file. */
export function assignProductTexts(rows: ProductRow[], files: { name: string; text: string }[]): ProductRow[] {
  for (const f of files) {
    const sections = splitProductSections(f.text);
    if (sections.length) for (const s of sections) mergeProductMaterials(rows, s.name, s.materials);
    else mergeProductMaterials(rows, stemOf(f.name) || `产品${rows.length + 1}`, f.text.trim());
  }
  return rows;
}

export function productImagesOf(row: ProductRow): ProductImage[] {
  if (Array.isArray(row.images)) return row.images;
  return (row.imageKeys ?? []).map((key, i) => ({ key, name: `图${i + 1}` }));
}

/** The one product whose normalised name equals the file stem, else the one that contains or is contained in it. */
export function matchProductByFileName(rows: ProductRow[], fileName: string): ProductRow | null {
  const stem = normalizeProductName(stemOf(fileName));
  if (!stem) return null;
  const named = rows.filter((r) => r.name);
  const exact = named.filter((r) => normalizeProductName(r.name) === stem);
  if (exact.length === 1) return exact[0]!;
  if (exact.length > 1) return null;
  const loose = named.filter((r) => {
    const n = normalizeProductName(r.name);
    return n && (n.includes(stem) || stem.includes(n));
  });
  return loose.length === 1 ? loose[0]! : null;
}

function hasRoom(row: ProductRow, image: ProductImage): boolean {
  const images = productImagesOf(row);
  return images.length < MAX_PRODUCT_IMAGES && !images.some((i) => i.key === image.key || i.name === image.name);
}

function addImage(row: ProductRow, image: ProductImage): void {
  row.images = [...productImagesOf(row), image];
}

/** Puts each image on the target, else the matching product, else an empty row, else a new row; a full row refuses it. */
export function assignProductImages(
  rows: ProductRow[],
  images: ProductImage[],
  targetId?: string,
): { rows: ProductRow[]; accepted: ProductImage[]; rejected: ProductImage[] } {
  const accepted: ProductImage[] = [];
  const rejected: ProductImage[] = [];
  for (const image of images) {
    let row = targetId ? rows.find((r) => r.id === targetId) : undefined;
    if (!row) {
      row = matchProductByFileName(rows, image.name) ?? undefined;
      if (row && !row.name) row.name = stemOf(image.name);
    }
    if (!row) {
      row = rows.find((r) => !r.name && productImagesOf(r).length === 0);
      if (row) row.name = stemOf(image.name) || `产品${rows.indexOf(row) + 1}`;
    }
    if (!row) {
      row = { id: nextProductId(rows), name: stemOf(image.name) || `产品${rows.length + 1}`, images: [] };
      rows.push(row);
    }
    if (hasRoom(row, image)) {
      addImage(row, image);
      accepted.push(image);
    } else rejected.push(image);
  }
  return { rows, accepted, rejected };
}

export interface ImportImagesOptions<F> {
  targetId?: string;
  reservedKeys?: Iterable<string>;
  keyFor: (id: string, file: F, position: number) => string;
  persist: (id: string, file: F, position: number) => Promise<ProductImage | null | undefined>;
  discard?: (key: string) => Promise<void> | void;
}

/** Stores dropped image files on their products; counts refused files instead of failing. */
export async function importProductImages<F extends { name: string }>(
  rows: ProductRow[],
  files: F[],
  options: ImportImagesOptions<F>,
): Promise<{ drafts: ProductRow[]; accepted: number; rejected: number }> {
  const drafts: ProductRow[] = rows.map((r) => ({ ...r, images: [...productImagesOf(r)] }));
  const reserved = new Set(options.reservedKeys ?? []);
  for (const r of drafts) for (const i of productImagesOf(r)) reserved.add(i.key);
  let accepted = 0;
  let rejected = 0;
  for (const file of files) {
    let row: ProductRow | undefined;
    if (options.targetId) {
      row = drafts.find((r) => r.id === options.targetId);
      if (!row) {
        rejected++;
        continue;
      }
    } else row = matchProductByFileName(drafts, file.name) ?? undefined;
    if (!row) {
      row = drafts.find((r) => !r.name && productImagesOf(r).length === 0);
      if (!row) {
        row = { id: nextProductId(drafts), name: '', images: [] };
        drafts.push(row);
      }
      if (!row.name) row.name = stemOf(file.name) || `产品${drafts.indexOf(row) + 1}`;
    }
    const images = productImagesOf(row);
    if (images.length >= MAX_PRODUCT_IMAGES || images.some((i) => i.name === stemOf(file.name))) {
      rejected++;
      continue;
    }
    let position = images.length + 1;
    while (reserved.has(options.keyFor(row.id, file, position))) position++;
    const stored = await options.persist(row.id, file, position);
    if (!stored) {
      rejected++;
      continue;
    }
    if (images.some((i) => i.key === stored.key || i.name === stored.name)) {
      await options.discard?.(stored.key);
      rejected++;
      continue;
    }
    reserved.add(stored.key);
    addImage(row, stored);
    accepted++;
  }
  return { drafts, accepted, rejected };
}
