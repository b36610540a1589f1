// Merging a work's text outputs (`outputs/…`, written by the agent) back into
// its record, through the file-based merge of the storyboard parser.
import { outputsFromFiles } from './outputsFiles';
import type { ProjectRecord } from '@/records/projectRecord';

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

const impl: OutputsSync = outputsFromFiles;

export const syncOutputsIntoProject: OutputsSync['syncOutputsIntoProject'] = (record, root, replaceAll) =>
  impl.syncOutputsIntoProject(record, root, replaceAll);
export const countPendingSyncFiles: OutputsSync['countPendingSyncFiles'] = (name) => impl.countPendingSyncFiles(name);
export const collectOutputBriefs: OutputsSync['collectOutputBriefs'] = (root, limit = 24) =>
  impl.collectOutputBriefs(root, limit);
