// Export and import files of the personalisation data: in the host through
// the save and open dialogs (the web view has no download folder), in a
// browser as a download and a file choice.
import { invoke } from '@/host';
import { chooseJsonFile, saveJsonFile } from '@/shell/jsonFiles';

export const memoryExportName = (now = new Date()): string => `palvo-memory-${now.toISOString().slice(0, 10)}.json`;

/** Writes the text; answers false when the user cancelled. */
export function saveMemoryExport(text: string, now = new Date()): Promise<boolean> {
  return saveJsonFile(text, memoryExportName(now), '导出个性化备份');
}

/** The chosen JSON file's text, or null when the user cancelled. */
export function chooseMemoryImport(): Promise<string | null> {
  return chooseJsonFile('导入个性化数据');
}

/** The name and the text of a file the user picked, by its absolute path. */
export async function readPickedText(path: string): Promise<{ name: string; text: string }> {
  const cut = path.lastIndexOf('/');
  const name = path.slice(cut + 1);
  return { name, text: await invoke('fs_read_text', { root: cut <= 0 ? '/' : path.slice(0, cut), rel: name }) };
}
