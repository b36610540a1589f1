// A work's text outputs on disk: the `.md`, `.markdown` and `.txt` files
// under its `outputs` folder, read through the file commands and merged into
// the record by the storyboard parser.
import { invoke } from '@/host';
import type { OutputBrief, OutputsSync } from './outputsSync';
import { isAutoDerivedText, mergeOutputTexts, outputBriefOf, type OutputFile } from './parse';
import type { ProjectRecord } from '@/records/projectRecord';
import { currentStoreMode } from './storeMode';
import { BROWSER_PATH, workRoot } from '@/shell/workPaths';

export const OUTPUTS_DIR = 'outputs';
export const MAX_OUTPUT_FILES = 500;
const RETIRED_DIR = '.废弃';
const TEXT_FILE = /\.(?:md|markdown|txt)$/iu;

interface FsEntry {
  name: string;
  is_dir: boolean;
  size: number;
  mtime: number;
}

/** The text outputs under the work folder (relative paths with "/"), at most 500, folder by folder. */
export async function listOutputFiles(root: string, limit = MAX_OUTPUT_FILES): Promise<{ rel: string; mtime: number }[]> {
  const found: { rel: string; mtime: number }[] = [];
  const queue = [OUTPUTS_DIR];
  while (queue.length && found.length < limit) {
    const dir = queue.shift()!;
    let entries: FsEntry[];
    try {
      entries = await invoke('fs_list_dir', { root, rel: dir });
    } catch {
      continue; // a missing or unreadable folder holds no outputs
    }
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const e of entries) {
      const rel = `${dir}/${e.name}`;
      if (e.is_dir) {
        if (e.name !== RETIRED_DIR) queue.push(rel);
      } else if (TEXT_FILE.test(e.name) && found.length < limit) {
        found.push({ rel, mtime: e.mtime });
      }
    }
  }
  return found;
}

/** The listed outputs with their text; unreadable files are left out. */
export async function readOutputFiles(root: string): Promise<OutputFile[]> {
  const files: OutputFile[] = [];
  for (const f of await listOutputFiles(root)) {
    try {
      files.push({ ...f, text: await invoke('fs_read_text', { root, rel: f.rel }) });
    } catch {
      // a file removed or locked meanwhile is skipped
    }
  }
  return files;
}

const onDisk = (root: string): boolean => currentStoreMode() === 'desktop' && !!root && root !== BROWSER_PATH;

export const outputsFromFiles: OutputsSync = {
  async syncOutputsIntoProject(record: ProjectRecord, root: string, replaceAll: boolean): Promise<number> {
    if (!onDisk(root)) return 0;
    return mergeOutputTexts(record, await readOutputFiles(root), replaceAll);
  },

  async countPendingSyncFiles(name: string): Promise<number> {
    const root = await workRoot(name, false).catch(() => '');
    if (!onDisk(root)) return 0;
    const files = await readOutputFiles(root);
    return files.filter((f) => f.text.trim() !== '' && !isAutoDerivedText(f.text)).length;
  },

  async collectOutputBriefs(root: string, limit = 24): Promise<OutputBrief[]> {
    if (!onDisk(root)) return [];
    const files = (await readOutputFiles(root)).filter((f) => f.text.trim() !== '' && !isAutoDerivedText(f.text));
    return files.slice(0, limit).map((f) => ({ rel: f.rel, brief: outputBriefOf(f.text) }));
  },
};
