// Export and import files of the personalisation data: in the host through
// the save and open dialogs (the web view has no download folder), in a
// browser as a download and a file choice.
import { invoke, isDesktopHost, openDialog, saveDialog } from '@/host';

export const memoryExportName = (now = new Date()): string => `palvo-memory-${now.toISOString().slice(0, 10)}.json`;

function splitPath(path: string): { root: string; rel: string } {
  const i = path.lastIndexOf('/');
  return { root: i <= 0 ? '/' : path.slice(0, i), rel: path.slice(i + 1) };
}

/** Writes the text; answers false when the user cancelled. */
export async function saveMemoryExport(text: string, now = new Date()): Promise<boolean> {
  const name = memoryExportName(now);
  if (isDesktopHost()) {
    const path = await saveDialog({ title: '导出个性化备份', defaultPath: name, filters: [{ name: 'JSON', extensions: ['json'] }] });
    if (!path) return false;
    await invoke('fs_write_text_atomic', { ...splitPath(path), content: text });
    return true;
  }
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return true;
}

/** The chosen JSON file's text, or null when the user cancelled. */
export async function chooseMemoryImport(): Promise<string | null> {
  if (isDesktopHost()) {
    const path = await openDialog({ title: '导入个性化数据', filters: [{ name: 'JSON', extensions: ['json'] }] });
    if (!path) return null;
    return invoke<string>('fs_read_text', splitPath(path));
  }
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'application/json,.json';
    input.onchange = () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      file.text().then(resolve, reject);
    };
    input.click();
  });
}
