// A work folder's files through the host's file commands, in the shapes the
// source functions take (chapter files, issue slices, finding the source).
import { isNotFound } from '@/pipeline/failures';
import { listDir, walkWorkspace } from '../files/walk';
import { readText, writeText } from '../files/workFiles';
import type { FileAccess } from './chapters';
import type { IssueFiles } from './comic';
import type { WorkFiles } from './find';

export function hostWorkFiles(root: string): FileAccess & IssueFiles & WorkFiles {
  return {
    writeText: (rel, content) => writeText(root, rel, content),
    readText: (rel) => readText(root, rel),
    async listFiles(folder) {
      return (await walkWorkspace(root, folder)).files;
    },
    async list(folder) {
      try {
        const entries = await listDir(root, folder);
        return entries.filter((e) => !e.is_dir).map((e) => `${folder}/${e.name}`);
      } catch (e) {
        if (isNotFound(e)) return [];
        throw e;
      }
    },
  };
}
