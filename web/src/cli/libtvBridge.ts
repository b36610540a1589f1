// The LibTV bridge: answers the "libtv-cli:" addresses of API sites.
// Until the command-line runs reach the page, every call answers 502.
import type { SiteProgress } from '@/sites/compileSite';

export const LIBTV_BRIDGE_MISSING_TEXT = 'LibTV CLI 桥尚未接入';

export async function handleLibtvSentinel(
  _url: string,
  _init: { body?: string },
  _signal?: AbortSignal,
  _onProgress?: (progress: SiteProgress) => void,
): Promise<Response> {
  return new Response(LIBTV_BRIDGE_MISSING_TEXT, { status: 502, headers: { 'content-type': 'text/plain; charset=utf-8' } });
}
