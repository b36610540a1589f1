// Blank working folders of the agent line: a typed name made safe for every
// file system, created inside ".agent" of the data folder.
import { invoke } from '@/host';
import { joinHostPath } from '@/host/platform';
import { dataRoot } from '@/shell/workPaths';

/** The typed name trimmed, with \ / : * ? " < > | replaced by "_"; empty when nothing is left. */
export function blankFolderName(raw: string): string {
  const name = raw.trim().replace(/[\\/:*?"<>|]/g, '_');
  // "." and ".." would name the parent folders themselves.
  return /^\.+$/.test(name) ? name.replace(/\./g, '_') : name;
}

/** Creates ".agent/<name>" under the data folder (kept when it exists) and answers its path. */
export async function createBlankFolder(name: string): Promise<string> {
  const root = await dataRoot();
  await invoke('fs_ensure_dir', { root, rel: `.agent/${name}` });
  return joinHostPath(root, '.agent', name);
}
