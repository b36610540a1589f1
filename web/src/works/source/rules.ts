// The source-text rules the file tools apply to a work's source folder,
// through the hooks of `SourceFileRules`: merged episode names are refused,
// imported sources are frozen, adapted texts are written one paragraph per
// page, and a written source updates the work (a comic issue is packed into
// the plan, any other source rebuilds the source document).
import { isComicRecord, type ProjectRecord } from '@/records/projectRecord';
import { packAdaptedIssue } from './comic';
import { buildSourceDocument } from './document';
import { adaptedNameFor, isAdaptedName, isFrozenSourceName, isImportedSourceName, mergedEpisodeText, parseIssueSlice, sourceFolderName } from './names';
import { normalizeAdaptedText } from './comic';

export interface SourceFileRules {
  /** The refusal text when a file name joins several episodes or chapters; none when it does not. */
  mergedEpisodeText?(path: string): string | null;
  /** The adapted file name when `path` is an imported source text that must not be overwritten. */
  importedOriginal?(path: string): Promise<string | null> | string | null;
  /** Normalises text written to an adapted source file; other paths keep their text. */
  normalizeAdapted?(path: string, text: string): string;
  /** Runs after a successful write; true when the open work changed and must be saved. */
  afterWrite?(path: string, text: string, project: unknown): Promise<boolean> | boolean;
}

/** The note added to a write that is on disk when updating the work's story plan afterwards failed. */
export const planNotUpdatedNote = (error: string): string => `文件已写入，但故事规划未更新：${error}`;

/** Updates the work after a source file was written; true when the work changed. */
export async function afterSourceWrite(work: ProjectRecord, path: string, text: string): Promise<boolean> {
  const name = sourceFolderName(path);
  if (name === null) return false;
  if (isComicRecord(work) && isAdaptedName(name)) return packAdaptedIssue(work, path, text);
  if (isAdaptedName(name) || isImportedSourceName(name) || parseIssueSlice(name)) {
    work.sourceDocument = await buildSourceDocument(text, { sourceId: `project-${work.id}` });
    return true;
  }
  return false;
}

export function createSourceFileRules(): SourceFileRules {
  return {
    mergedEpisodeText,
    importedOriginal(path) {
      const name = sourceFolderName(path);
      return name !== null && isFrozenSourceName(name) ? adaptedNameFor(path) : null;
    },
    normalizeAdapted(path, text) {
      const name = sourceFolderName(path);
      return name !== null && isAdaptedName(name) ? normalizeAdaptedText(text) : text;
    },
    afterWrite(path, text, work) {
      return afterSourceWrite(work as ProjectRecord, path, text);
    },
  };
}
