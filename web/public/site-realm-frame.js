// The API-site realm frame. The page loads it into a hidden frame with
// sandbox="allow-scripts", so it runs in an opaque origin: no page storage,
// no cookies, no DOM of the page, and the command bridge refuses its calls.
// It starts one dedicated worker per site realm from code the page hands
// over (a blob made here, so the worker shares this opaque origin) and ends
// it on request. Only the page's control port drives it.
'use strict';
(() => {
  const workers = new Map();
  let control = null;

  const stop = (key) => {
    const worker = workers.get(key);
    if (!worker) return;
    workers.delete(key);
    worker.terminate();
  };

  const start = (message) => {
    const { key, code, port } = message;
    stop(key);
    let worker;
    const url = URL.createObjectURL(code);
    try {
      worker = new Worker(url, { name: 'api-site-realm' });
    } catch (e) {
      URL.revokeObjectURL(url);
      control.postMessage({ t: 'failed', key, message: String((e && e.message) || e) });
      return;
    }
    workers.set(key, worker);
    // Errors the site leaves uncaught are its own; a worker that never
    // started is reported so the page does not wait for it.
    worker.addEventListener('error', (event) => {
      control.postMessage({ t: 'error', key, message: String(event.message || 'worker error') });
    });
    // The worker talks to the page over this port only; what it posts here is ignored.
    worker.postMessage({ t: 'port' }, [port]);
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  };

  addEventListener('message', (event) => {
    if (control || event.source !== parent || !event.ports || event.ports.length !== 1) return;
    control = event.ports[0];
    control.onmessage = (e) => {
      const m = e.data;
      if (!m || typeof m !== 'object') return;
      if (m.t === 'start' && typeof m.key === 'string' && m.code instanceof Blob && m.port instanceof MessagePort) start(m);
      else if (m.t === 'stop' && typeof m.key === 'string') stop(m.key);
    };
    control.postMessage({ t: 'ready' });
  });
})();
