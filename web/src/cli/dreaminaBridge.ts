// The Dreamina bridge: answers the "dreamina-cli:" addresses of API sites.
// Until the command-line runs reach the page, every call answers 502.

export const DREAMINA_BRIDGE_MISSING_TEXT = '即梦 CLI 桥尚未接入';

export async function handleDreaminaSentinel(
  _url: string,
  _init: { body?: string },
  _signal?: AbortSignal,
): Promise<Response> {
  return new Response(DREAMINA_BRIDGE_MISSING_TEXT, { status: 502, headers: { 'content-type': 'text/plain; charset=utf-8' } });
}
