// The API-site realm frame. The page loads it into a hidden frame with
// sandbox="allow-scripts", so it runs in an opaque origin: no page storage,
// no cookies, no DOM of the page, and the command bridge refuses its calls.
// It starts one dedicated worker per site realm from code the page hands
// over (a blob made here, so the worker shares this opaque origin), relays
// messages between the page and each worker (window and worker messages stay
// inside the web process; entangled message ports would not), and ends a
// worker on request. Only the parent page drives it; a worker can reach
// nothing but its own realm's messages.
'use strict';
(() => {
  const workers = new Map();
  const toPage = (message, transfer = []) => parent.postMessage(message, '*', transfer);

  const stop = (key) => {
    const worker = workers.get(key);
    if (!worker) return;
    workers.delete(key);
    worker.terminate();
  };

  const start = (key, code) => {
    stop(key);
    let worker;
    const url = URL.createObjectURL(code);
    try {
      worker = new Worker(url, { name: 'api-site-realm' });
    } catch (e) {
      URL.revokeObjectURL(url);
      toPage({ t: 'failed', key, message: String((e && e.message) || e) });
      return;
    }
    workers.set(key, worker);
    // Errors the site leaves uncaught are its own; the page ignores them once
    // the realm has answered, so a worker that never started is still told.
    worker.addEventListener('error', (event) => toPage({ t: 'error', key, message: String(event.message || 'worker error') }));
    worker.addEventListener('message', (event) => {
      const d = event.data;
      if (!d || typeof d !== 'object' || !Array.isArray(d.x)) return;
      try {
        toPage({ t: 'w', key, m: d.m }, d.x);
      } catch {
        // not transferable: the realm's own fault, dropped
      }
    });
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  };

  addEventListener('message', (event) => {
    if (event.source !== parent) return;
    const m = event.data;
    if (!m || typeof m !== 'object' || typeof m.key !== 'string') return;
    if (m.t === 'to') workers.get(m.key)?.postMessage(m.m, Array.isArray(m.x) ? m.x : []);
    else if (m.t === 'start' && m.code instanceof Blob) start(m.key, m.code);
    else if (m.t === 'stop') stop(m.key);
  });
  toPage({ t: 'ready' });
})();
