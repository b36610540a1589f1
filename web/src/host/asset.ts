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

/**
 * An address for <video> and <audio>. The Linux web view's media player
 * cannot read custom schemes, so there the host answers the address of its
 * loopback media server (https://127.0.0.1:<port>/<per-run token>/<path>),
 * which serves the same files as the asset protocol, with seeking, and
 * streams them instead of loading them whole. Elsewhere the asset address
 * itself is answered.
 */
export async function assetMediaUrl(path: string, platform: string | null): Promise<string> {
  if (platform !== 'linux') return convertFileSrc(path);
  return pluginInvoke('asset', 'media_address', { path });
}
