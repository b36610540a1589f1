// The local asset protocol: a file of the machine as an address the page can
// use in <img>, <video> and <audio>. The host serves only files under the
// program's data folders, the works roots and the folders the page allowed,
// and files the user picked or dropped.
import { pluginInvoke } from './invoke';

/** "asset://localhost/" followed by the percent-encoded absolute path. */
export function convertFileSrc(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** Lets the asset protocol serve the files below a works or external root. */
export function allowAssetDirectory(path: string): Promise<void> {
  return pluginInvoke('asset', 'allow_directory', { path });
}
