// The session index as the search views read it. The sessions store
// registers its reactive list at start; until then there are no sessions.
import { shallowRef } from 'vue';

/** The part of a session index entry the search reads. */
export interface SearchableSession {
  id: string;
  kind: string;
  title: string;
  search: string;
}

const source = shallowRef<(() => readonly SearchableSession[]) | null>(null);

export function setSessionIndexSource(read: (() => readonly SearchableSession[]) | null): void {
  source.value = read;
}

/** The current index (reactive when the registered list is). */
export function sessionIndex(): readonly SearchableSession[] {
  return source.value?.() ?? [];
}
