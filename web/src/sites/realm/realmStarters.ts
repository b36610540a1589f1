// How a site realm is started. In the window: a dedicated worker started from
// a hidden frame with sandbox="allow-scripts" (an opaque origin: the command
// bridge refuses it, and it has no page storage, cookies or DOM of the page).
// The worker code is handed to the frame as a blob, so the worker shares the
// frame's opaque origin. Under the unit tests (no web engine): the same
// realm code behind a message channel in the test's own thread, so that the
// protocol is exercised; the isolation itself is proven in the window.
import realmWorkerUrl from './realmWorker.ts?worker&url';

export interface RealmLink {
  port: MessagePort;
  /** Ends the realm's thread (a worker in an endless loop too). */
  stop(): void;
  /** False for the inline realm, which cannot be watched from its own thread. */
  watched: boolean;
  /** Receives a failure the frame reports for this worker. */
  onFault(handler: (message: string) => void): void;
}

interface Frame {
  control: MessagePort;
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
    iframe.addEventListener(
      'load',
      () => {
        const channel = new MessageChannel();
        const faults = new Map<string, (message: string) => void>();
        channel.port1.onmessage = (event: MessageEvent) => {
          const m = event.data as { t?: string; key?: string; message?: string } | null;
          if (m?.t === 'ready') resolve({ control: channel.port1, faults });
          else if ((m?.t === 'failed' || m?.t === 'error') && typeof m.key === 'string') faults.get(m.key)?.(String(m.message ?? ''));
        };
        iframe.contentWindow?.postMessage({ t: 'init' }, '*', [channel.port2]);
      },
      { once: true },
    );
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
  const channel = new MessageChannel();
  f.control.postMessage({ t: 'start', key, code, port: channel.port2 }, [channel.port2]);
  return {
    port: channel.port1,
    watched: true,
    stop() {
      f.faults.delete(key);
      f.control.postMessage({ t: 'stop', key });
      channel.port1.close();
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
    port: channel.port1,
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
