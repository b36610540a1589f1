// Test support: a web Worker for Node (vitest), built on worker_threads, that
// runs the same blob URL program the page's worker runs.
import { resolveObjectURL } from 'node:buffer';
import { Worker as ThreadWorker } from 'node:worker_threads';

const PRELUDE = `
const { parentPort } = require('node:worker_threads');
const self = globalThis;
self.postMessage = (data) => parentPort.postMessage(data);
parentPort.on('message', (data) => self.onmessage && self.onmessage({ data }));
`;

class NodeWebWorker {
  onmessage: ((event: { data: unknown }) => void) | null = null;
  private thread: ThreadWorker | null = null;
  private queue: unknown[] = [];
  private ended = false;

  constructor(url: string | URL) {
    const blob = resolveObjectURL(String(url));
    if (!blob) throw new Error(`no blob behind ${String(url)}`);
    void blob.text().then((program) => {
      if (this.ended) return;
      this.thread = new ThreadWorker(PRELUDE + program, { eval: true });
      this.thread.on('message', (data) => this.onmessage?.({ data }));
      for (const m of this.queue.splice(0)) this.thread.postMessage(m);
    });
  }

  postMessage(data: unknown): void {
    if (this.thread) this.thread.postMessage(data);
    else this.queue.push(data);
  }

  terminate(): void {
    this.ended = true;
    void this.thread?.terminate();
  }
}

/** Installs the Node worker as the global Worker when none exists. */
export function installNodeWorker(): void {
  if (typeof (globalThis as { Worker?: unknown }).Worker !== 'function') {
    (globalThis as { Worker?: unknown }).Worker = NodeWebWorker;
  }
}
