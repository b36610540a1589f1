// What the parts of the projects store share: its state and the few steps
// that every operation uses. The store builds it once; the episode and
// lifecycle modules receive it.
import type { Ref } from 'vue';
import type { ProjectIndexEntry, ProjectRecord } from '@/records/projectRecord';

export interface PersistOptions {
  allowStructuralLoss?: boolean;
  /** False keeps the persisted listeners quiet for this save. */
  notify?: boolean;
}

export interface ProjectsStoreContext {
  list: Ref<ProjectIndexEntry[]>;
  current: Ref<ProjectRecord | null>;
  staleDiskIds: Ref<Set<string>>;
  /** Opened records by id. */
  cache: Map<string, ProjectRecord>;
  /** Ids being deleted: never persisted. */
  deleting: Set<string>;
  persist(): Promise<boolean>;
  persistProject(record: ProjectRecord | null | undefined, options?: PersistOptions): Promise<boolean>;
  /** Writes the list (local storage) and publishes draft names and lines. */
  saveList(): void;
  /** Drops a work from the cache, the list and `current`, then saves the list. */
  forget(id: string): void;
  open(id: string): Promise<boolean>;
}
