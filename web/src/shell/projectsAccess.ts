// The shell's typed road to the projects store and the media storage, which
// live with the works. The works module registers the real members at page
// start; until it does, the shell runs without works (nothing to restore or
// migrate, no media addresses).
import { shallowRef } from 'vue';

/** The parts of an open work that the shell reads. */
export interface OpenWork {
  id: string;
  /** The plan record (`spec`; records of one week's builds hold it under `plan`), read with `planOf`. */
  spec?: unknown;
  plan?: unknown;
  name: string;
  productType?: string;
  draft?: unknown;
  episodes?: Array<{ id: string; index: number; title: string }>;
  shots?: Array<{ id: string; episodeId?: string; index?: number; epIndex?: number; content?: string; shotType?: string }>;
  currentEpisodeId?: string;
  [key: string]: unknown;
}

export interface ProjectsAccess {
  /** The open work, or null. */
  current(): OpenWork | null;
  open(id: string): Promise<boolean>;
  closeCurrent(): void | Promise<void>;
  /** Re-opens the last open work; answers whether it did. */
  restore(): Promise<boolean>;
  setCurrentEpisode(id: string): void | Promise<void>;
  /** Replaces the open work's plan and saves it; answers whether the save succeeded. */
  setPlan(plan: Record<string, unknown>): Promise<boolean>;
  /** The last save error of a work, or null. */
  lastSaveError(id: string): string | null;
  /** The medium as stored; copies one held only in the old browser store into the work. */
  blobGet(projectId: string, key: string): Promise<Blob | null>;
  /** An address the page can show, or null. */
  blobUrl(projectId: string, key: string): Promise<string | null>;
}

const registered = shallowRef<ProjectsAccess | null>(null);

export function setProjectsAccess(impl: ProjectsAccess | null): void {
  registered.value = impl;
}

/** The registered access, or null while the works module has not registered it. */
export function projectsAccess(): ProjectsAccess | null {
  return registered.value;
}
