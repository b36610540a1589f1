// Line matching for grep, off the page's thread: a model-supplied regular
// expression can backtrack for minutes, and no check of the pattern can rule
// that out. A worker matches one file at a time under a time budget; a file
// that overruns ends the worker (a fresh one takes the next file) and is
// reported as overrun.

export const GREP_FILE_BUDGET_MS = 2000;
export const GREP_LINE_CHARS = 200;

export interface LineHit {
  line: number;
  text: string;
}

// Plain JavaScript, run as the worker's whole program.
export const GREP_WORKER_SOURCE = `
let cached = null;
self.onmessage = (event) => {
  const { id, text, source, flags, limit, lineChars } = event.data;
  try {
    if (!cached || cached.source !== source || cached.flags !== flags) cached = { source, flags, re: new RegExp(source, flags) };
    const re = cached.re;
    const hits = [];
    const lines = text.split(/\\r?\\n/);
    for (let i = 0; i < lines.length && hits.length < limit; i++) {
      re.lastIndex = 0;
      if (re.test(lines[i])) hits.push({ line: i + 1, text: lines[i].trim().slice(0, lineChars) });
    }
    self.postMessage({ id, hits });
  } catch (e) {
    self.postMessage({ id, error: String(e && e.message || e) });
  }
};
`;

interface Pending {
  resolve(value: LineHit[] | 'overrun'): void;
  reject(e: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

/** One matcher per search; `close` ends its worker. */
export class GrepMatcher {
  private worker: Worker | null = null;
  private url = '';
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor(
    private readonly source: string,
    private readonly flags: string,
    private readonly budgetMs = GREP_FILE_BUDGET_MS,
  ) {}

  private start(): Worker {
    if (this.worker) return this.worker;
    if (!this.url) this.url = URL.createObjectURL(new Blob([GREP_WORKER_SOURCE], { type: 'text/javascript' }));
    const worker = new Worker(this.url);
    worker.onmessage = (event: MessageEvent<{ id: number; hits?: LineHit[]; error?: string }>) => {
      const p = this.pending.get(event.data.id);
      if (!p) return;
      this.pending.delete(event.data.id);
      clearTimeout(p.timer);
      if (event.data.error !== undefined) p.reject(new Error(event.data.error));
      else p.resolve(event.data.hits ?? []);
    };
    this.worker = worker;
    return worker;
  }

  /** The hits of one file's lines (at most `limit`), or "overrun" when the budget ran out. */
  match(text: string, limit: number): Promise<LineHit[] | 'overrun'> {
    const worker = this.start();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        // The worker may be stuck in the expression: end it; the next file gets a fresh one.
        worker.terminate();
        if (this.worker === worker) this.worker = null;
        resolve('overrun');
      }, this.budgetMs);
      this.pending.set(id, { resolve, reject, timer });
      worker.postMessage({ id, text, source: this.source, flags: this.flags, limit, lineChars: GREP_LINE_CHARS });
    });
  }

  close(): void {
    this.worker?.terminate();
    this.worker = null;
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.resolve('overrun');
    }
    this.pending.clear();
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
  }
}
