// Small checks shared by the normalisers of stored records.

export type Obj = Record<string, unknown>;

/** A non-null object that is not a list. */
export const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

export const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** The text trimmed; anything else gives "". */
export const trimmedText = (v: unknown): string => (typeof v === 'string' ? v.trim() : '');

/** The trimmed, non-empty, distinct texts of a list, in their order; a non-list gives []. */
export function distinctTexts(v: unknown): string[] {
  const out: string[] = [];
  for (const item of Array.isArray(v) ? v : []) {
    const t = trimmedText(item);
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}
