// The page side of the decoder worker: requests {id, type "reset" | "nal",
// nal, pts} answered by {id, type "ok" | "frame" | "error"}. One worker and
// one proxy serve the whole page.
import type { DecodedFrame, HevcDecoder } from './clock';

export const DECODE_FAILED_TEXT = 'HEVC 软解失败';
export const WORKER_FAILED_TEXT = 'HEVC worker 异常';

export interface WorkerRequest {
  id: number;
  type: 'reset' | 'nal';
  nal?: Uint8Array;
  pts?: number;
}

export interface WorkerAnswer {
  id: number;
  type: 'ok' | 'frame' | 'error';
  frame?: DecodedFrame;
  message?: string;
}

/** What the proxy needs of a worker (a real Worker, or a test's stand-in). */
export interface WorkerLike {
  postMessage(message: WorkerRequest, transfer?: Transferable[]): void;
  addEventListener(type: 'message', fn: (e: MessageEvent<WorkerAnswer>) => void): void;
  addEventListener(type: 'error', fn: (e: ErrorEvent) => void): void;
}

/** A decoder that forwards to `worker`; each request waits for its own answer. */
export function workerDecoder(worker: WorkerLike): HevcDecoder {
  let nextId = 1;
  const pending = new Map<number, { resolve: (f: DecodedFrame | null) => void; reject: (e: Error) => void }>();
  worker.addEventListener('message', (e: MessageEvent<WorkerAnswer>) => {
    const a = e.data;
    const p = pending.get(a.id);
    if (!p) return;
    pending.delete(a.id);
    if (a.type === 'error') p.reject(new Error(a.message || DECODE_FAILED_TEXT));
    else p.resolve(a.type === 'frame' && a.frame ? a.frame : null);
  });
  worker.addEventListener('error', (e: ErrorEvent) => {
    const err = new Error(e.message || WORKER_FAILED_TEXT);
    for (const p of pending.values()) p.reject(err);
    pending.clear();
  });
  const send = (req: Omit<WorkerRequest, 'id'>): Promise<DecodedFrame | null> =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, ...req });
    });
  return {
    reset: async () => {
      await send({ type: 'reset' });
    },
    pushNal: (nal, pts) => send({ type: 'nal', nal, pts }),
  };
}

// The worker exists only when the optional decoder build produced it
// (scripts/build-hevc-worker); Vite then bundles it with its imports.
const workerAssets = import.meta.glob('./wasm/libde265-worker.js', { query: '?worker&url', import: 'default' });

let shared: Promise<HevcDecoder> | null = null;

/** The page's one decoder proxy, its worker created on first use; fails with "HEVC 软解失败" when the worker was not built. */
export function createLibde265Decoder(): Promise<HevcDecoder> {
  shared ??= (async () => {
    const load = Object.values(workerAssets)[0];
    if (!load || typeof Worker !== 'function') throw new Error(DECODE_FAILED_TEXT);
    const url = (await load()) as string;
    return workerDecoder(new Worker(url, { type: 'module' }) as unknown as WorkerLike);
  })();
  shared.catch(() => (shared = null));
  return shared;
}
