// The page's one memory store, shared by the personalisation views and the
// agent, so that their caches never disagree.
import { MemoryStore } from './store';

let shared: MemoryStore | null = null;

export function sharedMemoryStore(): MemoryStore {
  shared ??= new MemoryStore();
  return shared;
}

/** Replaces the shared store (tests, or a caller with its own backend). */
export function setSharedMemoryStore(store: MemoryStore | null): void {
  shared = store;
}
