// The window's transport: host commands over the ipc scheme.
//
// A call is a POST to "ipc://localhost/<command>?k=<window key>": the host
// hands the key to the top document alone, before the page's scripts run,
// and this module takes it away at once, so neither frames nor workers nor
// later page code can call the host. A JSON body for argument
// objects, raw bytes for binary payloads. The host answers JSON, raw bytes
// (an ArrayBuffer: `fs_read_bytes_raw`; large ones as an address to fetch
// them from) or, with a non-2xx status, the error text as a JSON string,
// which becomes the promise's rejection.
//
// The host reaches the page by evaluating scripts that call two globals that
// this module installs: `__orvaEvent(name, payload)` for broadcast events and
// `__orvaChannel(id, message)` for per-call channels.
import type { InvokeArgs, Transport } from './invoke';
import { encodeFormData } from './multipart';
import { ChannelTable } from './channelTable';
import { errorText } from './errorText';

const IPC_BASE = 'ipc://localhost/';
const RAW_ADDRESS_TYPE = 'text/x-orva-raw-address';

type Body = { body: BodyInit | undefined; contentType: string };

declare global {
  interface Window {
    __orvaEvent?: (event: string, payload: unknown) => void;
    __orvaChannel?: (id: number, message: unknown) => void;
    __orvaBridgeKey?: string;
  }
}

/** Takes the key the host left for the top document; it is gone afterwards. */
function takeBridgeKey(target: Window): string {
  const key = target.__orvaBridgeKey;
  try {
    delete target.__orvaBridgeKey;
  } catch {
    // a non-configurable property is not the host's: keep no key from it
    return '';
  }
  return typeof key === 'string' ? key : '';
}

function isFormDataWithBlob(value: unknown): value is FormData {
  if (typeof FormData === 'undefined' || !(value instanceof FormData)) return false;
  for (const [, entry] of value.entries()) if (entry instanceof Blob) return true;
  return false;
}

/**
 * The request body of one call. Blob bodies (and FormData holding a Blob) are
 * read into an ArrayBuffer here: WebKitGTK crashes when such a body is sent
 * to a custom scheme.
 */
export async function encodeBody(args: unknown): Promise<Body> {
  const octets = 'application/octet-stream';
  if (args instanceof ArrayBuffer) return { body: args, contentType: octets };
  if (ArrayBuffer.isView(args)) {
    const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return { body: view.slice().buffer, contentType: octets };
  }
  if (typeof Blob !== 'undefined' && args instanceof Blob) {
    return { body: await args.arrayBuffer(), contentType: args.type || octets };
  }
  if (isFormDataWithBlob(args)) {
    // Our own multipart encoding: the web view refuses to encode a form holding a file.
    const encoded = await encodeFormData(args);
    return { body: encoded.body.buffer, contentType: encoded.contentType };
  }
  // text/plain keeps the call a CORS "simple" request: no preflight per call.
  return { body: JSON.stringify(args ?? {}), contentType: 'text/plain;charset=UTF-8' };
}

async function decodeAnswer(response: Response): Promise<unknown> {
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.ok) {
    const text = await response.text();
    // The host sends its error text as a JSON string; anything else is shown as it came.
    try {
      const parsed: unknown = JSON.parse(text);
      return Promise.reject(typeof parsed === 'string' ? parsed : text);
    } catch {
      return Promise.reject(text || `host answered status ${response.status}`);
    }
  }
  if (type.startsWith('application/json')) return response.json();
  if (type.startsWith(RAW_ADDRESS_TYPE)) return fetchRawAnswer(await response.text());
  return response.arrayBuffer();
}

/**
 * A large raw answer comes as the address of the host's loopback server,
 * which serves it once: the web view moves it several times faster that way
 * than in the scheme's own answer.
 */
async function fetchRawAnswer(address: string): Promise<ArrayBuffer> {
  let response: Response;
  try {
    response = await fetch(address, { cache: 'no-store' });
  } catch (error) {
    throw `host bridge request failed: ${errorText(error)}`;
  }
  if (!response.ok) throw `host bridge request failed: answer ${response.status}`;
  return response.arrayBuffer();
}

/** A handler's fault, shown in the console without stopping the delivery. */
function reportHandlerFault(error: unknown): void {
  console.error('host message handler failed:', error);
}

export class WindowBridge implements Transport {
  private readonly channels = new ChannelTable();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private readonly keyQuery: string;

  constructor(target: Window = window) {
    const key = takeBridgeKey(target);
    this.keyQuery = key ? `?k=${encodeURIComponent(key)}` : '';
    // The host sends many messages in one script: a handler that throws is
    // reported and the next handler and message still run.
    target.__orvaEvent = (event, payload) => {
      for (const handler of [...(this.listeners.get(event) ?? [])]) {
        try {
          handler(payload);
        } catch (error) {
          reportHandlerFault(error);
        }
      }
    };
    target.__orvaChannel = (id, message) => {
      try {
        this.channels.deliver(id, message);
      } catch (error) {
        reportHandlerFault(error);
      }
    };
  }

  async invoke(command: string, args: InvokeArgs): Promise<unknown> {
    const { body, contentType } = await encodeBody(args);
    let response: Response;
    try {
      response = await fetch(this.address(command), {
        method: 'POST',
        body,
        headers: { 'Content-Type': contentType },
      });
    } catch (error) {
      throw `host bridge request failed: ${errorText(error)}`;
    }
    return decodeAnswer(response);
  }

  invokeSync(command: string, args: InvokeArgs): unknown {
    const request = new XMLHttpRequest();
    request.open('POST', this.address(command), false);
    request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    try {
      request.send(JSON.stringify(args ?? {}));
    } catch (error) {
      throw `host bridge request failed: ${errorText(error)}`;
    }
    let answer: unknown = request.responseText;
    try {
      answer = JSON.parse(request.responseText);
    } catch {
      // not JSON: the text as it came
    }
    if (request.status < 200 || request.status >= 300) throw typeof answer === 'string' && answer ? answer : `host answered status ${request.status}`;
    return answer;
  }

  /** The keyed address of one command (end-to-end tests call the bridge through it). */
  address(command: string): string {
    return IPC_BASE + encodeURIComponent(command) + this.keyQuery;
  }

  channel(onMessage: (message: unknown) => void): string {
    return this.channels.open(onMessage);
  }

  /** Stops delivering a channel's messages (its marker is not reused). */
  closeChannel(marker: string): void {
    this.channels.close(marker);
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const set = this.listeners.get(event) ?? new Set<(payload: unknown) => void>();
    set.add(handler);
    this.listeners.set(event, set);
    return Promise.resolve(() => {
      set.delete(handler);
    });
  }
}

/** True when the page was served by the desktop host. */
export function runsInHost(location: Location = window.location): boolean {
  return location.protocol === 'app:';
}
