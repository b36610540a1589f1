// The local file behind a page media address. Page code that turns an
// address back into a path (reading a video's bytes, exports) uses this one
// helper, so every form the host hands out is understood in one place.

const WINDOWS_PATH = /^([A-Za-z]:[\\/]|\\\\)/;

/**
 * The local file behind a page address, or null: the asset protocol
 * ("asset://localhost/…" or host "asset.localhost"), the loopback media
 * server ("https://127.0.0.1:<port>/<token>/<encoded path>") and a bare
 * absolute path. Answered are POSIX absolute paths and drive-letter or
 * network paths (backslashes written as slashes).
 */
export function localPathOfAssetUrl(url: string): string | null {
  if (url.startsWith('/') && !url.startsWith('//')) return url;
  if (WINDOWS_PATH.test(url)) return url.replace(/\\/g, '/');
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return null;
  }
  let encoded: string;
  if (u.protocol === 'asset:' || u.hostname === 'asset.localhost') {
    encoded = u.pathname.replace(/^\//, '');
  } else if (u.protocol === 'https:' && u.hostname === '127.0.0.1') {
    const parts = u.pathname.split('/');
    if (parts.length < 3 || !parts[1]) return null;
    encoded = parts.slice(2).join('/');
  } else return null;
  let path: string;
  try {
    path = decodeURIComponent(encoded);
  } catch {
    return null;
  }
  if (/^\/[A-Za-z]:[\\/]/.test(path)) path = path.slice(1);
  if (WINDOWS_PATH.test(path)) return path.replace(/\\/g, '/');
  return path.startsWith('/') ? path : null;
}
