// What the settings tabs ask of the host: whether a command-line tool
// answers, the default archive folder, the video editor's draft folder, and
// opening a folder in the file manager.
import { invoke } from '@/host';

/** Whether the command runs on this machine. */
export async function commandAnswers(command: string): Promise<boolean> {
  return (await invoke('probe_command', { command })) === true;
}

export const defaultArchiveRoot = () => invoke('archive_default_root');

/** The editor's draft folder where it is installed in its usual place, else null. */
export const findDraftRoot = () => invoke('jy_detect_draft_root');

export const openFolder = (dir: string) => invoke('jy_open_dir', { dir });

/** Creates the folder when it is missing, then opens it. */
export async function openFolderMade(dir: string): Promise<void> {
  await invoke('fs_ensure_dir', { root: dir, rel: '' });
  await openFolder(dir);
}
