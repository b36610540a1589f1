// The framework's HTTP plug-in as a fetch: plain http to this machine and the
// maker's sites only (the host refuses every other address before sending),
// with a streamed body and cancellation through an AbortSignal.
import { pluginInvoke } from './invoke';
import { encodeFormData } from './multipart';
import { bytesToBase64 } from './base64';

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
  const out: [string, string][] = [];
  new Headers(headers ?? {}).forEach((value, name) => out.push([name, value]));
  return out;
}

/** The body as the plug-in takes it, with the multipart content type a form needs. */
async function bodyFields(body: BodyInit | null | undefined, headers: [string, string][]): Promise<Record<string, unknown>> {
  if (body == null) return {};
  if (typeof body === 'string') return { dataText: body };
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    const form = await encodeFormData(body);
    if (!headers.some(([name]) => name.toLowerCase() === 'content-type')) headers.push(['content-type', form.contentType]);
    return { dataB64: bytesToBase64(form.body) };
  }
  return { dataB64: bytesToBase64(new Uint8Array(await new Response(body).arrayBuffer())) };
}

/** Options of hostFetch: fetch's, a connection time-out (ms) and a proxy for every hop. */
export type HostFetchInit = RequestInit & { connectTimeout?: number; proxy?: { all: string } };

/** fetch() through the host's HTTP plug-in; rejects with the host's text. */
export async function hostFetch(input: string | URL, init: HostFetchInit = {}): Promise<Response> {
  const signal = init.signal;
  if (signal?.aborted) throw new DOMException('Request cancelled', 'AbortError');
  const headers = headerPairs(init.headers);
  const body = await bodyFields(init.body, headers);
  const rid = await pluginInvoke('http', 'fetch', {
    clientConfig: {
      url: String(input),
      method: init.method ?? 'GET',
      headers,
      ...body,
      ...(init.connectTimeout ? { connectTimeout: init.connectTimeout } : {}),
      ...(init.proxy ? { proxy: { all: init.proxy.all } } : {}),
    },
  });
  const cancel = () => void pluginInvoke('http', 'fetch_cancel', { rid }).catch(() => {});
  signal?.addEventListener('abort', cancel, { once: true });
  const head = await pluginInvoke('http', 'fetch_send', { rid });
  const stream = new ReadableStream<Uint8Array>({
    async pull(controller) {
      try {
        // Reads until there is something to hand on: an empty piece is no answer to a pull.
        for (;;) {
          const piece = new Uint8Array(await pluginInvoke('http', 'fetch_read_body', { rid }));
          const last = piece.length === 0 || piece[piece.length - 1] === 1;
          if (piece.length > 1) controller.enqueue(piece.slice(0, piece.length - 1));
          if (last) {
            signal?.removeEventListener('abort', cancel);
            controller.close();
            return;
          }
          if (piece.length > 1) return;
        }
      } catch (error) {
        controller.error(error);
      }
    },
    cancel() {
      void pluginInvoke('http', 'fetch_cancel_body', { rid }).catch(() => {});
    },
  });
  const nullBody = [101, 204, 205, 304].includes(head.status);
  const response = new Response(nullBody ? null : stream, {
    status: head.status,
    statusText: head.statusText,
    headers: head.headers,
  });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}
