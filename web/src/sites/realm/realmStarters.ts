// How a site realm is started. In the window: a dedicated worker started from
// a hidden frame with sandbox="allow-scripts" (an opaque origin: the command
// bridge refuses it, and it has no page storage, cookies or DOM of the page).
// The worker code is handed to the frame as a blob, so the worker shares the
// frame's opaque origin; the frame relays window and worker messages (they
// stay inside the web process, where WebKitGTK routes entangled message
// ports through another process at several milliseconds a message). Under
// the unit tests (no web engine): the same
// realm code behind a message channel in the test's own thread, so that the
// protocol is exercised; the isolation itself is proven in the window.
import realmWorkerUrl from './realmWorker.ts?worker&url';

export interface RealmLink {
  /** Sends one message to the realm, moving the buffers in `transfer`. */
  send(message: unknown, transfer: Transferable[]): void;
  /** Receives the realm's messages. */
  onMessage(handler: (message: unknown) => void): void;
  /** Ends the realm's thread (a worker in an endless loop too). */
  stop(): void;
  /** False for the inline realm, which cannot be watched from its own thread. */
  watched: boolean;
  /** Receives a failure the frame reports for this worker. */
  onFault(handler: (message: string) => void): void;
}

interface Frame {
  window: Window;
  messages: Map<string, (message: unknown) => void>;
  faults: Map<string, (message: string) => void>;
}

// The frame inherits the page's policy (its one script from the page's
// origin, blob workers, 'unsafe-eval' for the site factory). WebKitGTK runs
// no script in a srcdoc frame that adds a policy of its own, so the worker
// closes its network roads itself (realmWorker.ts).
const FRAME_SCRIPT = '/site-realm-frame.js';

let frame: Promise<Frame> | null = null;
let workerCode: Promise<Blob> | null = null;
let started = 0;

function openFrame(): Promise<Frame> {
  return new Promise<Frame>((resolve, reject) => {
    const iframe = document.createElement('iframe');
    iframe.setAttribute('sandbox', 'allow-scripts');
    iframe.setAttribute('aria-hidden', 'true');
    iframe.tabIndex = -1;
    iframe.title = 'api-site-realm';
    iframe.style.display = 'none';
    iframe.srcdoc = `<!doctype html><script src="${FRAME_SCRIPT}"></script>`;
    const messages = new Map<string, (message: unknown) => void>();
    const faults = new Map<string, (message: string) => void>();
    // Only this frame's messages count; each goes to the realm its key names.
    window.addEventListener('message', (event) => {
      if (event.source !== iframe.contentWindow || event.source === null) return;
      const m = event.data as { t?: string; key?: unknown; m?: unknown; message?: unknown } | null;
      if (m?.t === 'ready') resolve({ window: event.source as Window, messages, faults });
      else if (typeof m?.key !== 'string') return;
      else if (m.t === 'w') messages.get(m.key)?.(m.m);
      else if (m.t === 'failed' || m.t === 'error') faults.get(m.key)?.(String(m.message ?? ''));
    });
    iframe.addEventListener('error', () => reject(new Error('API site realm frame failed to load.')), { once: true });
    document.body.append(iframe);
  });
}

function realmFrame(): Promise<Frame> {
  frame ??= openFrame().catch((e: unknown) => {
    frame = null;
    throw e;
  });
  return frame;
}

function realmWorkerCode(): Promise<Blob> {
  workerCode ??= fetch(realmWorkerUrl)
    .then((r) => {
      if (!r.ok) throw new Error(`API site realm code unavailable (${r.status}).`);
      return r.blob();
    })
    .then((b) => new Blob([b], { type: 'text/javascript' }))
    .catch((e: unknown) => {
      workerCode = null;
      throw e;
    });
  return workerCode;
}

async function startFramedRealm(): Promise<RealmLink> {
  const [f, code] = await Promise.all([realmFrame(), realmWorkerCode()]);
  const key = `realm-${++started}`;
  // What arrives before the realm's handler is set waits for it.
  const early: unknown[] = [];
  f.messages.set(key, (m) => early.push(m));
  f.window.postMessage({ t: 'start', key, code }, '*');
  return {
    send(message, transfer) {
      f.window.postMessage({ t: 'to', key, m: message, x: transfer }, '*', transfer);
    },
    onMessage(handler) {
      f.messages.set(key, handler);
      for (const m of early.splice(0)) handler(m);
    },
    watched: true,
    stop() {
      f.messages.delete(key);
      f.faults.delete(key);
      f.window.postMessage({ t: 'stop', key }, '*');
    },
    onFault(handler) {
      f.faults.set(key, handler);
    },
  };
}

async function startInlineRealm(): Promise<RealmLink> {
  const { serveRealm } = await import('./realmRuntime');
  const channel = new MessageChannel();
  serveRealm(channel.port2 as unknown as Parameters<typeof serveRealm>[0]);
  // Node's ports would keep a test process alive.
  for (const port of [channel.port1, channel.port2] as unknown as Array<{ unref?: () => void }>) port.unref?.();
  return {
    send(message, transfer) {
      channel.port1.postMessage(message, transfer);
    },
    onMessage(handler) {
      channel.port1.onmessage = (event) => handler(event.data);
    },
    watched: false,
    stop() {
      channel.port1.close();
      channel.port2.close();
    },
    onFault() {},
  };
}

/** Starts one realm: in its own worker where the web engine has one, else inline (unit tests only). */
export function startRealm(): Promise<RealmLink> {
  const framed = typeof Worker === 'function' && typeof document !== 'undefined' && import.meta.env.MODE !== 'test';
  return framed ? startFramedRealm() : startInlineRealm();
}
