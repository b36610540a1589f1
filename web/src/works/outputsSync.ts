// Merging a work's text outputs (`outputs/…`, written by the agent) back into
// its record. The storyboard parser owns the merge and installs it here;
// until then there is nothing to merge and nothing pending.
import type { ProjectRecord } from './projectRecord';

export interface OutputBrief {
  rel: string;
  brief: string;
}

export interface OutputsSync {
  /** Merges the work folder's text outputs into the record; answers how many files were merged. */
  syncOutputsIntoProject(record: ProjectRecord, root: string, replaceAll: boolean): Promise<number>;
  /** How many text outputs of the named work are not merged yet. */
  countPendingSyncFiles(name: string): Promise<number>;
  collectOutputBriefs(root: string, limit?: number): Promise<OutputBrief[]>;
}

const nothing: OutputsSync = {
  syncOutputsIntoProject: () => Promise.resolve(0),
  countPendingSyncFiles: () => Promise.resolve(0),
  collectOutputBriefs: () => Promise.resolve([]),
};

let impl: OutputsSync = nothing;

/** Installs the merge (the storyboard parser); null removes it. */
export function setOutputsSync(next: OutputsSync | null): void {
  impl = next ?? nothing;
}

export const syncOutputsIntoProject: OutputsSync['syncOutputsIntoProject'] = (record, root, replaceAll) =>
  impl.syncOutputsIntoProject(record, root, replaceAll);
export const countPendingSyncFiles: OutputsSync['countPendingSyncFiles'] = (name) => impl.countPendingSyncFiles(name);
export const collectOutputBriefs: OutputsSync['collectOutputBriefs'] = (root, limit = 24) =>
  impl.collectOutputBriefs(root, limit);
