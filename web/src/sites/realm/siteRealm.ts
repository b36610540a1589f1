// The page side of the site realms. Each compiled source runs in a realm of
// its own (one worker per source hash): it reaches the page only through the
// capabilities served here by name, for the instance that asks, from the
// host object the page built for that instance's call. Nothing else crosses:
// no bridge, no DOM, no storage, no other site's state.
//
// A watchdog pings every realm; one that does not answer within the hang
// limit (an endless loop, a runaway allocation) is ended, its calls fail
// with "API 站点 <id> 无响应，已停止", and the next instance of that source
// starts a fresh realm. The page's own thread never waits on a realm.
import { cleanProgress, fromWireError, responseToWire, toWireError, type PageToRealm, type RealmToPage, type WireExports, type WireRequest } from './realmProtocol';
import { type RealmLink, startRealm } from './realmStarters';

type Obj = Record<string, unknown>;
type WithoutId<T> = T extends unknown ? Omit<T, 'id'> : never;
type RealmRequest = WithoutId<Extract<PageToRealm, { t: 'eval' | 'call' }>>;

export interface RealmOptions {
  /** How long a realm may leave a ping unanswered before it is ended. */
  hangLimitMs: number;
  /** How long a realm without instances or calls is kept before it is ended quietly. */
  idleMs: number;
}

const DEFAULT_OPTIONS: RealmOptions = { hangLimitMs: 10_000, idleMs: 30_000 };
let options: RealmOptions = { ...DEFAULT_OPTIONS };

/** Sets the watchdog's limit (tests and the automation seam); realms started later use it. */
export function configureSiteRealms(next: Partial<RealmOptions>): void {
  options = { ...options, ...next };
}

/** The error of every call of a realm that was ended for not answering. */
export function realmStoppedText(siteId: string): string {
  return `API 站点 ${siteId} 无响应，已停止`;
}

export interface RealmHostContext {
  signal?: AbortSignal;
  onProgress?: (progress: never) => void;
  audit: unknown;
  thinking?: unknown;
}

interface InstanceState {
  host: Obj;
  context: RealmHostContext;
  label: string;
  unlisten: () => void;
  /** Dropped by the page while a call still ran: forgotten when the last call ends. */
  dropLater?: boolean;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  label: string;
  inst: number;
}

const LOG_LEVELS = new Set(['debug', 'info', 'warn', 'error']);
const SERVED_ARITY: Record<string, number> = { urlToBase64: 1, fileToDataUri: 1, zipImage: 2, zipImageResolution: 3, mergeImages: 2 };

function isWireRequest(v: unknown): v is WireRequest {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Obj;
  return (
    typeof r.url === 'string' &&
    (r.method === undefined || typeof r.method === 'string') &&
    Array.isArray(r.headers) &&
    r.headers.every((h) => Array.isArray(h) && h.length === 2 && typeof h[0] === 'string' && typeof h[1] === 'string') &&
    (r.body === null || typeof r.body === 'string' || r.body instanceof ArrayBuffer)
  );
}

/** One realm: a started worker (or the inline stand-in) with its calls and instances. */
export class SiteRealm {
  private link: Promise<RealmLink>;
  private linked: RealmLink | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly instances = new Map<number, InstanceState>();
  private readonly serving = new Map<number, AbortController>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private lastAnswer = Date.now();
  private lastUse = Date.now();
  private pinged = false;
  private ended = false;
  private label: string;

  constructor(
    code: string,
    hash: string,
    label: string,
    private readonly onEnd: (realm: SiteRealm) => void,
  ) {
    this.label = label;
    this.link = (spares.shift() ?? startRealm()).then((link) => {
      if (this.ended) {
        link.stop();
        return link;
      }
      this.linked = link;
      link.onMessage((message) => this.receive(message as RealmToPage));
      // Before the realm answers once, a fault means it never started; later
      // ones are errors the site left uncaught, its own business.
      link.onFault((message) => {
        if (this.lastAnswer === 0) this.end(`API 站点运行环境无法启动：${message}`);
      });
      this.send({ t: 'load', code, hash });
      if (link.watched) this.watch();
      return link;
    });
    this.link.catch((e: unknown) => this.end(`API 站点运行环境无法启动：${toWireError(e).message}`));
    this.lastAnswer = 0;
  }

  get alive(): boolean {
    return !this.ended;
  }

  private send(message: PageToRealm, transfer: Transferable[] = []): void {
    this.linked?.send(message, transfer);
  }

  private watch(): void {
    const { hangLimitMs: limit, idleMs } = options;
    const started = Date.now();
    this.timer = setInterval(
      () => {
        const now = Date.now();
        const since = this.lastAnswer || started;
        if (now - since > limit) {
          this.end(null);
          return;
        }
        if (this.instances.size === 0 && this.pending.size === 0 && now - this.lastUse > idleMs) {
          this.end('API 站点运行环境已空闲关闭');
          return;
        }
        if (!this.pinged) {
          this.pinged = true;
          this.send({ t: 'ping', n: now });
        }
      },
      Math.max(20, Math.min(1000, limit / 4)),
    );
  }

  /**
   * Ends the realm: its thread stops, every waiting call fails (with the
   * hang text naming its site when `reason` is null) and its instances are
   * gone. The next use of its source starts a new realm.
   */
  end(reason: string | null): void {
    if (this.ended) return;
    this.ended = true;
    if (this.timer) clearInterval(this.timer);
    void this.link.then((link) => link.stop(), () => {});
    for (const controller of this.serving.values()) controller.abort();
    this.serving.clear();
    for (const state of this.instances.values()) state.unlisten();
    this.instances.clear();
    for (const p of this.pending.values()) p.reject(new Error(reason ?? realmStoppedText(p.label)));
    this.pending.clear();
    this.onEnd(this);
  }

  private request(message: RealmRequest, label: string): Promise<unknown> {
    if (this.ended) return Promise.reject(new Error(realmStoppedText(label)));
    const id = this.nextId++;
    this.lastUse = Date.now();
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, label, inst: message.inst });
      // Sent at once once the realm is linked, so that a later abort never overtakes its call.
      if (this.linked) this.send({ ...message, id } as PageToRealm);
      else
        void this.link.then(() => {
          if (this.pending.has(id)) this.send({ ...message, id } as PageToRealm);
        });
    });
  }

  /** Evaluates a new instance on `host` (the page's host object for its call); answers its id and exports. */
  async evaluate(host: Obj, context: RealmHostContext, overrides: Record<string, string> | null, label: string): Promise<{ inst: number; exports: WireExports }> {
    const inst = this.nextId++;
    const names = Object.keys(host).filter((name) => host[name] !== undefined);
    const onAbort = () => this.send({ t: 'abort', inst });
    context.signal?.addEventListener('abort', onAbort);
    const unlisten = () => context.signal?.removeEventListener('abort', onAbort);
    this.instances.set(inst, { host, context, label, unlisten });
    const message: WithoutId<Extract<PageToRealm, { t: 'eval' }>> = { t: 'eval', inst, names, audit: context.audit, overrides };
    if (context.thinking !== undefined) message.thinking = context.thinking;
    try {
      const exports = (await this.request(message, label)) as WireExports;
      if (context.signal?.aborted) onAbort();
      return { inst, exports };
    } catch (e) {
      this.drop(inst);
      throw e;
    }
  }

  /** Calls an export of an instance with cloned arguments; the site's context is added in the realm. */
  call(inst: number, fn: string, args: unknown[]): Promise<unknown> {
    const state = this.instances.get(inst);
    if (!state) return Promise.reject(new Error(realmStoppedText(this.label)));
    return this.request({ t: 'call', inst, fn, args }, state.label);
  }

  drop(inst: number): void {
    const state = this.instances.get(inst);
    if (!state) return;
    if ([...this.pending.values()].some((p) => p.inst === inst)) {
      state.dropLater = true;
      return;
    }
    state.unlisten();
    this.instances.delete(inst);
    this.lastUse = Date.now();
    this.send({ t: 'drop', inst });
  }

  private receive(m: RealmToPage): void {
    if (typeof m !== 'object' || m === null) return;
    this.lastAnswer = Date.now();
    this.pinged = false;
    switch (m.t) {
      case 'done': {
        const p = this.pending.get(m.id);
        if (!p) return;
        this.pending.delete(m.id);
        if (m.ok) p.resolve(m.value);
        else p.reject(fromWireError(m.error));
        if (this.instances.get(p.inst)?.dropLater) this.drop(p.inst);
        return;
      }
      case 'cap':
        void this.serve(m);
        return;
      case 'capAbort':
        // The served call ends and still answers, with the error it ended on.
        this.serving.get(m.id)?.abort();
        return;
      case 'note':
        this.noted(m);
        return;
      default:
        return;
    }
  }

  private noted(m: Extract<RealmToPage, { t: 'note' }>): void {
    const state = this.instances.get(m.inst);
    if (!state || !Array.isArray(m.args)) return;
    try {
      if (m.name === 'progress') {
        const progress = cleanProgress(m.args[0]);
        if (progress) state.context.onProgress?.(progress as never);
      } else if (m.name === 'log') {
        const logger = state.host.logger as ((message: unknown, details?: unknown) => void) & Record<string, unknown>;
        if (typeof logger !== 'function') return;
        const [level, message, ...rest] = m.args;
        const write = typeof level === 'string' && LOG_LEVELS.has(level) && typeof logger[level] === 'function' ? (logger[level] as typeof logger) : logger;
        write(String(message ?? ''), ...rest.slice(0, 1));
      }
    } catch {
      // A failing progress callback or log sink never fails the site.
    }
  }

  /** Serves one capability by name from the instance's own host object. */
  private async serve(m: Extract<RealmToPage, { t: 'cap' }>): Promise<void> {
    const controller = new AbortController();
    this.serving.set(m.id, controller);
    try {
      const state = this.instances.get(m.inst);
      if (!state) throw new Error('This API site call has ended.');
      const member = state.host[m.name];
      const args = Array.isArray(m.args) ? m.args : [];
      let value: unknown;
      let transfer: Transferable[] = [];
      if (m.name === 'fetch' && typeof member === 'function') {
        const request = args[0];
        if (!isWireRequest(request)) throw new Error('Invalid request.');
        const init: RequestInit = {
          headers: request.headers,
          signal: controller.signal,
          ...(request.method ? { method: request.method } : {}),
          ...(request.body !== null ? { body: request.body instanceof ArrayBuffer ? new Uint8Array(request.body) : request.body } : {}),
          ...(request.redirect ? { redirect: request.redirect } : {}),
        };
        const wire = await responseToWire(await (member as (u: string, i: RequestInit) => Promise<Response>)(request.url, init));
        value = wire;
        if (wire.body) transfer = [wire.body];
      } else if (m.name in SERVED_ARITY && typeof member === 'function') {
        const arity = SERVED_ARITY[m.name]!;
        const callArgs = args.slice(0, arity);
        if (m.name === 'urlToBase64' || m.name === 'fileToDataUri') callArgs.push(controller.signal);
        value = await (member as (...a: unknown[]) => unknown)(...callArgs);
      } else {
        throw new Error(`${m.name} is not a capability of this API site.`);
      }
      if (this.serving.get(m.id) !== controller) return;
      this.send({ t: 'capr', id: m.id, ok: true, value }, transfer);
    } catch (e) {
      if (this.serving.get(m.id) === controller) this.send({ t: 'capr', id: m.id, ok: false, error: toWireError(e) });
    } finally {
      if (this.serving.get(m.id) === controller) this.serving.delete(m.id);
    }
  }
}

const realms = new Map<string, SiteRealm>();

// Realms started ahead of need: a registry load lists its sources from the
// host meanwhile, so the sites' realms are ready when their code arrives.
const spares: Array<Promise<RealmLink>> = [];
const MAX_SPARES = 8;

/** Starts up to `count` spare realms (never more than 8 wait at once). */
export function prewarmSiteRealms(count: number): void {
  while (spares.length < Math.min(count, MAX_SPARES)) {
    const spare = startRealm();
    spare.catch(() => {
      const at = spares.indexOf(spare);
      if (at >= 0) spares.splice(at, 1);
    });
    spares.push(spare);
  }
}

/** The live realm of a compiled source, started on first use (and again after it was ended). */
export function realmOf(key: string, code: string, hash: string, label: string): SiteRealm {
  const known = realms.get(key);
  if (known?.alive) return known;
  const realm = new SiteRealm(code, hash, label, (ended) => {
    if (realms.get(key) === ended) realms.delete(key);
  });
  realms.set(key, realm);
  return realm;
}
