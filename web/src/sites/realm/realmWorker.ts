// The entry of a site realm's worker. The frame that starts it hands over
// the page's port once; then the worker closes every road of its own to the
// network, storage and further workers (a site's requests go through the
// page's gated fetch, by name) and serves the realm.
import { serveRealm } from './realmRuntime';

type Scope = Record<string, unknown> & { onmessage: ((event: MessageEvent) => void) | null };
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

scope.onmessage = (event: MessageEvent) => {
  const port = event.ports[0];
  if ((event.data as { t?: unknown } | null)?.t !== 'port' || !port) return;
  scope.onmessage = null;
  for (const name of CLOSED) closeGlobal(name);
  serveRealm(port as unknown as Parameters<typeof serveRealm>[0]);
};
