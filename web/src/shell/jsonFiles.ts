// Saving and choosing a JSON file the user names: in the host through the
// save and open dialogs (the web view has no download folder of its own), in
// a browser as a download and a file choice.
import { invoke, isDesktopHost, openDialog, saveDialog } from '@/host';

function splitPath(path: string): { root: string; rel: string } {
  const i = path.lastIndexOf('/');
  return { root: i <= 0 ? '/' : path.slice(0, i), rel: path.slice(i + 1) };
}

const JSON_FILTER = [{ name: 'JSON', extensions: ['json'] }];

/** Writes `text` under a name the user picks (`name` proposed); answers false when cancelled. */
export async function saveJsonFile(text: string, name: string, title: string): Promise<boolean> {
  if (isDesktopHost()) {
    const path = await saveDialog({ title, defaultPath: name, filters: JSON_FILTER });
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

/** The text of a JSON file the user chooses, or null when cancelled. */
export async function chooseJsonFile(title: string): Promise<string | null> {
  if (isDesktopHost()) {
    const path = await openDialog({ title, filters: JSON_FILTER });
    if (!path) return null;
    return invoke('fs_read_text', splitPath(path));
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
