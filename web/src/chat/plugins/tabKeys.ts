// The keyboard pattern of a tab strip: arrow right and left move cyclically,
// Home and End go to the first and last tab; the new tab is selected and
// takes the focus.
import { nextTick } from 'vue';

export function nextTabKey<K>(keys: readonly K[], current: K, key: string): K | null {
  const i = Math.max(0, keys.indexOf(current));
  const n = keys.length;
  if (key === 'ArrowRight') return keys[(i + 1) % n]!;
  if (key === 'ArrowLeft') return keys[(i - 1 + n) % n]!;
  if (key === 'Home') return keys[0]!;
  if (key === 'End') return keys[n - 1]!;
  return null;
}

/** Handles a key on the strip; `idOf` names the tab element to focus. */
export function onTabStripKey<K>(e: KeyboardEvent, keys: readonly K[], current: K, select: (k: K) => void, idOf: (k: K) => string): void {
  const next = nextTabKey(keys, current, e.key);
  if (next === null) return;
  e.preventDefault();
  select(next);
  void nextTick(() => document.getElementById(idOf(next))?.focus());
}
