// The entry of a site realm's worker: it closes every road of its own to the
// network, storage and further workers (a site's requests go through the
// page's gated fetch, by name) and serves the realm.
import { serveRealm } from './realmRuntime';

type Scope = Record<string, unknown>;
const scope = self as unknown as Scope;

const CLOSED = [
  'fetch',
  'XMLHttpRequest',
  'WebSocket',
  'WebTransport',
  'EventSource',
  'importScripts',
  'indexedDB',
  'caches',
  'Worker',
  'SharedWorker',
  'BroadcastChannel',
  'FontFace',
  'fonts',
  'postMessage',
];

/** Removes a name from the global object and its prototypes; what stays is made undefined. */
function closeGlobal(name: string): void {
  for (let o: object | null = scope; o; o = Object.getPrototypeOf(o)) {
    if (Object.prototype.hasOwnProperty.call(o, name)) {
      try {
        delete (o as Record<string, unknown>)[name];
      } catch {
        // a fixed member: shadowed below
      }
    }
  }
  if (name in scope) {
    try {
      Object.defineProperty(scope, name, { value: undefined, writable: false, configurable: false });
    } catch {
      // nothing more can be done for it
    }
  }
}

// The realm's one road to the page: its frame relays what the worker posts
// ({m: message, x: transfer list}) and what the page sends. Both ends are
// taken before the site's code can run, and the global's own `postMessage`
// is closed below.
const send = (scope.postMessage as (message: unknown, transfer: Transferable[]) => void).bind(scope);
const listen = (scope.addEventListener as (type: string, handler: (event: MessageEvent) => void) => void).bind(scope);
const port = {
  postMessage(message: unknown, transfer: Transferable[] = []) {
    send({ m: message, x: transfer }, transfer);
  },
  onmessage: null as ((event: MessageEvent) => void) | null,
};
listen('message', (event) => port.onmessage?.(event));
for (const name of CLOSED) closeGlobal(name);
serveRealm(port);
