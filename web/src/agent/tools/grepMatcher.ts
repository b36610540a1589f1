// Line matching for grep, off the page's thread: a model-supplied regular
// expression can backtrack for minutes, and no check of the pattern can rule
// that out. A worker matches a batch of files, reporting each file as it
// finishes; every file has its own time budget. A file that overruns ends
// the worker, is reported as overrun, and a fresh worker takes the rest of
// the batch.

export const GREP_FILE_BUDGET_MS = 2000;
export const GREP_LINE_CHARS = 200;
/** How long a worker may take to start and take a batch; the file budgets run from then on. */
const WORKER_START_MS = 10_000;

export interface LineHit {
  line: number;
  text: string;
}

export type FileMatch = LineHit[] | 'overrun';

// Plain JavaScript, run as the worker's whole program.
export const GREP_WORKER_SOURCE = `
let cached = null;
self.onmessage = (event) => {
  const { id, texts, source, flags, limit, lineChars } = event.data;
  self.postMessage({ id, index: -1 });
  let left = limit;
  for (let f = 0; f < texts.length; f++) {
    if (left <= 0) {
      self.postMessage({ id, index: f, hits: [] });
      continue;
    }
    try {
      if (!cached || cached.source !== source || cached.flags !== flags) cached = { source, flags, re: new RegExp(source, flags) };
      const re = cached.re;
      const hits = [];
      const lines = texts[f].split(/\\r?\\n/);
      for (let i = 0; i < lines.length && hits.length < left; i++) {
        re.lastIndex = 0;
        if (re.test(lines[i])) hits.push({ line: i + 1, text: lines[i].trim().slice(0, lineChars) });
      }
      left -= hits.length;
      self.postMessage({ id, index: f, hits });
    } catch (e) {
      self.postMessage({ id, index: f, error: String((e && e.message) || e) });
    }
  }
};
`;

/** One matcher per search; `close` ends its worker. */
export class GrepMatcher {
  private worker: Worker | null = null;
  private url = '';
  private nextId = 1;

  constructor(
    private readonly source: string,
    private readonly flags: string,
    private readonly budgetMs = GREP_FILE_BUDGET_MS,
  ) {}

  private start(): Worker {
    if (this.worker) return this.worker;
    if (!this.url) this.url = URL.createObjectURL(new Blob([GREP_WORKER_SOURCE], { type: 'text/javascript' }));
    this.worker = new Worker(this.url);
    return this.worker;
  }

  /** The hits of each file (at most `limit` in all), or "overrun" for a file whose budget ran out. */
  async matchMany(texts: readonly string[], limit: number): Promise<FileMatch[]> {
    const results: FileMatch[] = [];
    let left = limit;
    while (results.length < texts.length) {
      const from = results.length;
      const part = await this.runBatch(texts.slice(from), left);
      for (const r of part) {
        results.push(r);
        if (r !== 'overrun') left -= r.length;
      }
    }
    return results;
  }

  /** Runs files until the end or the first overrun (which ends the worker and closes the list). */
  private runBatch(texts: readonly string[], limit: number): Promise<FileMatch[]> {
    const worker = this.start();
    const id = this.nextId++;
    const out: FileMatch[] = [];
    return new Promise((resolve, reject) => {
      let timer: ReturnType<typeof setTimeout>;
      const arm = (ms = this.budgetMs): void => {
        clearTimeout(timer);
        timer = setTimeout(() => {
          // The worker may be stuck in the expression: end it; the rest goes to a fresh one.
          worker.onmessage = null;
          worker.terminate();
          if (this.worker === worker) this.worker = null;
          out.push('overrun');
          resolve(out);
        }, ms);
      };
      worker.onmessage = (event: MessageEvent<{ id: number; index: number; hits?: LineHit[]; error?: string }>) => {
        if (event.data.id !== id) return;
        if (event.data.index === -1) return arm();
        if (event.data.error !== undefined) {
          clearTimeout(timer);
          reject(new Error(event.data.error));
          return;
        }
        out.push(event.data.hits ?? []);
        if (out.length === texts.length) {
          clearTimeout(timer);
          resolve(out);
        } else arm();
      };
      arm(Math.max(this.budgetMs, WORKER_START_MS));
      worker.postMessage({ id, texts, source: this.source, flags: this.flags, limit, lineChars: GREP_LINE_CHARS });
    });
  }

  close(): void {
    this.worker?.terminate();
    this.worker = null;
    if (this.url) URL.revokeObjectURL(this.url);
    this.url = '';
  }
}
