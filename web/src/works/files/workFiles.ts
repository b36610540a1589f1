// A work folder's files through the host's file commands: each call names
// the folder's root and a path relative to it.
import { invoke } from '@/host';

export const readText = (root: string, rel: string): Promise<string> => invoke('fs_read_text', { root, rel });
/** Replaces the file whole: a write cut short leaves the old version, never part of the new one. */
export const writeText = async (root: string, rel: string, content: string): Promise<void> => {
  await invoke('fs_write_text_atomic', { root, rel, content });
};
export const exists = (root: string, rel: string): Promise<boolean> => invoke('fs_exists', { root, rel });
export const deletePath = async (root: string, rel: string): Promise<void> => {
  await invoke('fs_delete', { root, rel });
};
