// The source-text rules the file tools apply to a work's source folder:
// merged episode names are refused, imported sources are frozen, adapted
// texts are written one paragraph per page, and a written source updates the
// work (a comic issue is packed into the plan, any other source rebuilds the
// source document).
import { isComicRecord, type ProjectRecord } from '@/records/projectRecord';
import { type SourceFileRules, planNotUpdatedNote } from '../tools/workspace';
import { packAdaptedIssue } from './comic';
import { buildSourceDocument } from './document';
import { adaptedNameFor, isAdaptedName, isFrozenSourceName, isImportedSourceName, mergedEpisodeText, parseIssueSlice, sourceFolderName } from './names';
import { normalizeAdaptedText } from './comic';

export { planNotUpdatedNote };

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
    afterWrite(path, text, project) {
      return afterSourceWrite(project as ProjectRecord, path, text);
    },
  };
}
