// One request through the host's `gated_fetch`, as a standard Response: the
// body is prepared as text or base64, the answer resolves at the host's meta
// message and the body streams from its channel; aborting or cancelling the
// body cancels the host's request.
import { base64ToBytes, bytesToBase64, closeChannel, errorText, invoke, openChannel } from '@/host';
import { encodeFormData } from '@/host/multipart';

export type HeaderPairs = Array<[string, string]>;

const ABORT_TEXT = 'The operation was aborted.';
const FRAME_BODY_CHARS = 64 * 1024;
const ID_WRAP = 9_007_199_254_740_991;

let idCounter = 0;

/** A fresh id for a cancellable host request (the gateway's and the loopback command's). */
export function nextRequestId(): string {
  idCounter = (idCounter + 1) % ID_WRAP;
  return `api-${Date.now().toString(36)}-${idCounter.toString(36)}`;
}

/** Resolves after the next animation frame and a zero-delay timer. */
export function yieldFrame(): Promise<void> {
  return new Promise((resolve) => {
    const after = (): void => void setTimeout(resolve, 0);
    if (typeof globalThis.requestAnimationFrame === 'function') globalThis.requestAnimationFrame(after);
    else setTimeout(after, 16);
  });
}

export function abortError(signal?: AbortSignal | null): Error {
  const reason: unknown = signal?.reason;
  if (reason instanceof Error) return reason;
  if (typeof DOMException === 'function') return new DOMException(ABORT_TEXT, 'AbortError');
  const e = new Error(ABORT_TEXT);
  e.name = 'AbortError';
  return e;
}

function headerPairs(headers: HeadersInit | undefined): HeaderPairs {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map((pair) => [String(pair[0]), String(pair[1])]);
  return Object.keys(headers).map((k) => [k, String((headers as Record<string, unknown>)[k])]);
}

interface PreparedBody {
  bodyText: string | null;
  bodyB64: string | null;
  headers: HeaderPairs;
}

async function prepareBody(url: string, init: RequestInit): Promise<PreparedBody> {
  const signal = init.signal;
  if (signal?.aborted) throw abortError(signal);
  const headers = headerPairs(init.headers);
  const body = init.body;
  if (body === null || body === undefined) return { bodyText: null, bodyB64: null, headers };
  if (typeof body === 'string') {
    if (!headers.some(([name]) => name.toLowerCase() === 'content-type')) {
      headers.push(['content-type', 'text/plain;charset=UTF-8']);
    }
    return { bodyText: body, bodyB64: null, headers };
  }
  const hasType = headers.some(([name]) => name.toLowerCase() === 'content-type');
  if (typeof FormData !== 'undefined' && body instanceof FormData) {
    // Our own encoder: the web view refuses to encode a form that holds a file.
    const form = await encodeFormData(body);
    if (signal?.aborted) throw abortError(signal);
    if (!hasType) headers.push(['content-type', form.contentType]);
    return { bodyText: null, bodyB64: bytesToBase64(form.body), headers };
  }
  // Bytes, parameters, blobs and streams: let a Request encode them (with the
  // content type it derives).
  const streamed = typeof ReadableStream === 'function' && body instanceof ReadableStream;
  const request = new Request(url, {
    method: init.method ?? 'POST',
    headers: init.headers,
    body,
    ...(streamed ? { duplex: 'half' } : {}),
  } as RequestInit);
  const bytes = new Uint8Array(await request.arrayBuffer());
  if (signal?.aborted) throw abortError(signal);
  return { bodyText: null, bodyB64: bytesToBase64(bytes), headers: [...request.headers.entries()] };
}

interface FetchEventMessage {
  event?: string;
  data?: { status?: number; headers?: HeaderPairs; chunk?: string; message?: string };
}

/** One request through the host's gated_fetch, answered at its meta message. */
export interface GatedStreamOptions {
  /** Refuse any URL or redirect target off this machine. */
  loopbackOnly?: boolean;
}

export async function gatedStreamFetch(
  url: string,
  init: RequestInit,
  proxy: string | null,
  options: GatedStreamOptions = {},
): Promise<Response> {
  const prepared = await prepareBody(url, init);
  if ((prepared.bodyText?.length ?? 0) + (prepared.bodyB64?.length ?? 0) > FRAME_BODY_CHARS) await yieldFrame();
  const requestId = nextRequestId();
  const signal = init.signal ?? null;

  return new Promise<Response>((resolve, reject) => {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    let resolved = false;
    let finished = false;
    let invoked = false;
    // The channel's handler is dropped once the stream ends, fails or is
    // cancelled: nothing after that is read.
    let onEvent: string | null = null;
    const release = (): void => {
      if (onEvent !== null) closeChannel(onEvent);
      onEvent = null;
    };
    const cancelHostRequest = (): void => {
      if (invoked) void invoke('cancel_gated_fetch', { requestId }).catch(() => {});
    };
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      cancel() {
        // The reader gave up on the body: stop the host's request too.
        if (finished) return;
        cancelHostRequest();
        finishWith(null);
      },
    });
    // Body chunks that arrive in one run of the host's messages are decoded
    // into one buffer and handed to the stream once, when the run is over.
    let pendingChunks: string[] = [];
    const flushChunks = (): void => {
      if (pendingChunks.length === 0) return;
      const chunks = pendingChunks;
      pendingChunks = [];
      try {
        controller.enqueue(base64ToBytes(chunks));
      } catch {
        // chunks that cannot be appended are dropped
      }
    };

    const fail = (error: Error): void => {
      if (!resolved) {
        resolved = true;
        reject(error);
      } else {
        try {
          controller.error(error);
        } catch {
          // the stream is already closed or errored
        }
      }
    };
    // Ends the request once: later messages are not read, the abort
    // listener and the channel go, and `error` (when given) rejects the
    // answer or errors the body.
    const finishWith = (error: Error | null): void => {
      finished = true;
      pendingChunks = [];
      signal?.removeEventListener('abort', onAbort);
      release();
      if (error) fail(error);
    };
    const onAbort = (): void => {
      if (finished) return;
      cancelHostRequest();
      finishWith(abortError(signal));
    };
    signal?.addEventListener('abort', onAbort);

    const onMessage = (raw: unknown): void => {
      if (finished) return;
      const msg = raw as FetchEventMessage;
      if (msg.event === 'meta') {
        const headers = new Headers();
        for (const [name, value] of msg.data?.headers ?? []) {
          try {
            headers.set(name, value);
          } catch {
            // a pair the Headers object refuses is skipped
          }
        }
        const status = Number(msg.data?.status);
        const noBody = status === 204 || status === 205 || status === 304;
        let response: Response;
        try {
          response = new Response(noBody ? null : stream, { status, headers });
        } catch (e) {
          finishWith(e instanceof Error ? e : new Error(String(e)));
          return;
        }
        resolved = true;
        resolve(response);
      } else if (msg.event === 'data') {
        if (pendingChunks.length === 0) queueMicrotask(flushChunks);
        pendingChunks.push(msg.data?.chunk ?? '');
      } else if (msg.event === 'end') {
        flushChunks();
        try {
          controller.close();
        } catch {
          // nobody reads a body-less response's stream
        }
        finishWith(null);
      } else {
        finishWith(new Error(msg.data?.message || '请求失败'));
      }
    };

    if (signal?.aborted) {
      onAbort();
      return;
    }
    let marker: string;
    try {
      marker = openChannel(onMessage);
      onEvent = marker;
    } catch (e) {
      finishWith(e instanceof Error ? e : new Error(String(e)));
      return;
    }
    invoked = true;
    invoke('gated_fetch', {
      requestId,
      url,
      method: init.method ?? 'GET',
      headers: prepared.headers,
      body: null,
      bodyText: prepared.bodyText,
      bodyB64: prepared.bodyB64,
      proxy,
      ...(options.loopbackOnly ? { loopbackOnly: true } : {}),
      onEvent: marker,
    }).catch((reason: unknown) => {
      // A failed call sends nothing more that is read.
      release();
      if (finished) return;
      finishWith(new Error(errorText(reason)));
    });
  });
}
