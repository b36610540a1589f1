// Reference images of a cover: the linked work's selected cards (their
// reference image, else their main image) and the uploaded files, each as
// an image input of the API sites; a reference that cannot be read is skipped.
import type { MediaReference } from '@/sites/generateMedia';
import { blobGet } from '../media/mediaStorage';
import { toMediaInput } from '../media/mediaData';
import type { Asset } from '@/records/projectRecord';

export async function coverReferences(workId: string, cards: Asset[], uploads: Blob[], signal?: AbortSignal): Promise<MediaReference[]> {
  const out: MediaReference[] = [];
  for (const card of cards) {
    try {
      const key = card.refKey || card.imageKey;
      const blob = key ? await blobGet(workId, key) : null;
      if (blob) out.push({ ...(await toMediaInput(blob.type ? blob : new Blob([blob], { type: 'image/png' }), 'image', signal)) });
    } catch {
      // An unreadable card image is left out.
    }
  }
  for (const file of uploads) {
    try {
      out.push({ ...(await toMediaInput(file, 'image', signal)) });
    } catch {
      // An upload that is not an image is left out.
    }
  }
  return out;
}

/** Keeps the first cards, then the first uploads, up to the limit. */
export function trimToLimit<C, U>(cards: C[], uploads: U[], limit: number): { cards: C[]; uploads: U[]; trimmed: boolean } {
  if (cards.length + uploads.length <= limit) return { cards, uploads, trimmed: false };
  const keptCards = cards.slice(0, limit);
  return { cards: keptCards, uploads: uploads.slice(0, Math.max(0, limit - keptCards.length)), trimmed: true };
}
