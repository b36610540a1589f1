// Style images on disk: built-in example images live in the installed
// style-refs folder, the user's own under the data root.
import { invoke, isDesktopHost, bytesToBase64 } from '@/host';
import { BROWSER_PATH, dataRoot } from '@/shell/workPaths';
import { siteAcceptsStyleImage, styleImageApplies, styleReferenceKey } from './inject';
import { BUILTIN_STYLE_PREFIX, type GenerationStyle } from '@/records/stylePresets';

export const UPLOAD_NEEDS_DESKTOP_TEXT = '参考画风图需要桌面文件系统模式';

let refsRoot: Promise<string> | null = null;

function styleRefsRoot(): Promise<string> {
  refsRoot ??= invoke('style_refs_root').catch((e: unknown) => {
    refsRoot = null;
    throw e;
  });
  return refsRoot;
}

/** Where a style key's file lives: {root, rel}; nothing in a browser or when the lookup fails. */
export async function resolveStyleKey(key: string): Promise<{ root: string; rel: string } | undefined> {
  if (!isDesktopHost() || !key) return undefined;
  try {
    if (key.startsWith(BUILTIN_STYLE_PREFIX)) {
      const rel = key.slice(BUILTIN_STYLE_PREFIX.length);
      return rel ? { root: await styleRefsRoot(), rel } : undefined;
    }
    const root = await dataRoot();
    return root && root !== BROWSER_PATH ? { root, rel: key } : undefined;
  } catch {
    return undefined;
  }
}

const MIME: Record<string, string> = { webp: 'image/webp', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif' };

function bytesToDataUri(bytes: Uint8Array, mime: string): string {
  return `data:${mime};base64,${bytesToBase64(bytes)}`;
}

/** A style key's image as a data URI; every failure gives nothing. */
export async function loadStyleKeyImage(key: string): Promise<string | undefined> {
  const at = await resolveStyleKey(key);
  if (!at) return undefined;
  try {
    const bytes = new Uint8Array(await invoke('fs_read_bytes_raw', { root: at.root, rel: at.rel }));
    if (bytes.length === 0) return undefined;
    const ext = (/\.([a-z0-9]+)$/i.exec(at.rel)?.[1] ?? '').toLowerCase();
    return bytesToDataUri(bytes, MIME[ext] ?? 'image/png');
  } catch {
    return undefined;
  }
}

/** The style's example image for a scope when it applies; nothing otherwise. */
export async function loadStyleImage(style: Partial<GenerationStyle> | null | undefined, scope: 'asset' | 'grid'): Promise<string | undefined> {
  if (!styleImageApplies(style, scope)) return undefined;
  return loadStyleKeyImage(styleReferenceKey(style));
}

/** Whether the style image goes with a request of that scope to that site. */
export function styleImageWanted(style: Partial<GenerationStyle> | null | undefined, scope: 'asset' | 'grid', siteId?: string): boolean {
  return siteAcceptsStyleImage(siteId) && styleImageApplies(style, scope);
}

const EXT_OF_MIME: Record<string, string> = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif' };

/** Stores a picked image atomically as ".global/styles/style_{ms}.{ext}" under the data root; answers its key. */
export async function storeStyleImage(file: Blob, nowMs = Date.now()): Promise<string> {
  if (!isDesktopHost()) throw new Error(UPLOAD_NEEDS_DESKTOP_TEXT);
  const root = await dataRoot();
  if (!root || root === BROWSER_PATH) throw new Error(UPLOAD_NEEDS_DESKTOP_TEXT);
  const key = `.global/styles/style_${nowMs}.${EXT_OF_MIME[file.type] ?? 'png'}`;
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  await invoke('fs_write_bytes_atomic', { root, rel: key, bytes });
  return key;
}
