// Product files of the plan dialog: texts placed on the product rows, and
// images stored at once as media of the work under product-image keys,
// remembered as temporary until the commit keeps them; a row holds at most 6.
import { productImageKey } from '@/media/productImages';
import { blobDel, blobSet } from '../../media/mediaStorage';
import { assignProductTexts, importProductImages, splitProductSections, stemOf, type ProductRow } from '@/records/products';
import { readAbsoluteBytes } from './planFiles';
import { fileBaseName, fileExtension } from '@/shell/text/fileNames';
import { TEXT_EXTENSIONS } from './planDraft';

export const PRODUCT_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp'];

/** Paths sorted into materials texts, product images and the rest (by extension). */
export function sortProductFiles(paths: string[]): { texts: string[]; images: string[]; ignored: string[] } {
  const texts = paths.filter((p) => TEXT_EXTENSIONS.includes(fileExtension(p)));
  const images = paths.filter((p) => PRODUCT_IMAGE_EXTENSIONS.includes(fileExtension(p)));
  const ignored = paths.filter((p) => !texts.includes(p) && !images.includes(p));
  return { texts, images, ignored };
}

/**
 * Places read texts on copies of the rows. A text with product sections is
 * merged by the product rules. Without a target row, any other text is the
 * materials of the product named after its file; with one, the other texts
 * are appended to the target's materials (an empty name takes the first
 * file's name) before the sections are merged, so that the sections do not
 * take the target as an empty row first.
 */
export function placeProductTexts(rows: ProductRow[], files: { name: string; text: string }[], targetId?: string): ProductRow[] {
  const out = rows.map((r) => ({ ...r }));
  const target = targetId ? out.find((r) => r.id === targetId) : undefined;
  const sectioned = files.filter((f) => splitProductSections(f.text).length > 0);
  const plain = files.filter((f) => !sectioned.includes(f));
  if (target && plain.length) {
    target.materials = [target.materials?.trim() ?? '', ...plain.map((f) => f.text.trim())].filter(Boolean).join('\n\n');
    if (!target.name.trim()) target.name = stemOf(plain[0]!.name);
  }
  return assignProductTexts(out, target ? sectioned : files);
}

export interface StoredImages {
  rows: ProductRow[];
  accepted: number;
  rejected: number;
}

/** Stores image files (absolute paths) on their products; `temporary` learns every key written. */
export async function storeProductImages(
  workId: string,
  rows: ProductRow[],
  paths: string[],
  targetId: string | undefined,
  temporary: Set<string>,
  detached: Set<string>,
): Promise<StoredImages> {
  const files = paths.map((p) => ({ name: fileBaseName(p), path: p }));
  const out = await importProductImages(rows, files, {
    targetId,
    reservedKeys: [...temporary, ...detached],
    keyFor: (id, f, n) => productImageKey(id, f.name, n),
    persist: async (id, f, n) => {
      const key = productImageKey(id, f.name, n);
      await blobSet(workId, key, await readAbsoluteBytes(f.path));
      temporary.add(key);
      return { key, name: f.name.replace(/\.[^.]+$/, '') };
    },
    discard: (key) => blobDel(workId, key).catch(() => undefined),
  });
  return { rows: out.drafts, accepted: out.accepted, rejected: out.rejected };
}
