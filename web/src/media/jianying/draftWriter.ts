// Writing a built draft into its folder through the host.
import { invoke } from '@/host';
import type { DraftFile } from './draftFiles';

/** Makes (or reuses) the draft folder below the root; answers its path. */
export function prepareDraftFolder(draftRoot: string, draftName: string): Promise<string> {
  return invoke('jy_prepare_draft', { draftRoot, draftName });
}

/** Writes the files in their order; the first failure stops the writing. */
export async function writeDraftFiles(draftDir: string, files: readonly DraftFile[]): Promise<void> {
  for (const f of files) await invoke('jy_write_text', { draftDir, name: f.name, content: f.text });
}
