// Export and import of the global configuration. In the host the file goes
// through the save and open dialogs (the web view has no download folder of
// its own); in a browser it is a download and a file choice.
import { chooseJsonFile, saveJsonFile } from '@/shell/jsonFiles';
import type { AppConfig } from '@/shell/appConfig';

export function backupFileName(now = new Date()): string {
  return `palvo-config-${now.toISOString().slice(0, 10)}.json`;
}

/** Writes the record; answers false when the user cancelled. */
export function exportConfig(record: AppConfig): Promise<boolean> {
  return saveJsonFile(JSON.stringify(record, null, 2), backupFileName(), '导出配置');
}

/** The chosen file's text, or null when the user cancelled. */
export function chooseConfigText(): Promise<string | null> {
  return chooseJsonFile('导入配置');
}
