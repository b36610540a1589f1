// Product images of the plan dialog: stored at once as media of the work
// under product-image keys, remembered as temporary until the commit keeps
// them; a row holds at most 6.
import { productImageKey } from '@/media/productImages';
import { blobDel, blobSet } from '../../media/mediaStorage';
import { importProductImages, type ProductRow } from '@/records/products';
import { readAbsoluteBytes } from './planFiles';
import { fileBaseName } from '@/shell/text/fileNames';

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
