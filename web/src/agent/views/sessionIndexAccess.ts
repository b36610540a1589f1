// The session index as the search views read it. The sessions store
// registers its reactive list at start; until then there are no sessions.
import { shallowRef } from 'vue';
import type { SearchableSession } from './sessionSearch';

const source = shallowRef<(() => readonly SearchableSession[]) | null>(null);

export function setSessionIndexSource(read: (() => readonly SearchableSession[]) | null): void {
  source.value = read;
}

/** The current index (reactive when the registered list is). */
export function sessionIndex(): readonly SearchableSession[] {
  return source.value?.() ?? [];
}
