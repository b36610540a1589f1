// The site side of a realm: it holds one compiled site's factory, evaluates
// instances of it, runs their exports and builds each instance's host
// object. Pure capabilities (axios, forms, buffers, hashing, tokens, the
// poller, the text factories) are built here; the rest is asked of the page
// by name over the realm's port (the gated fetch, downloads, local media
// files, the image tools, the logger and progress). The site sees nothing
// of this module: only the host names handed to its factory.
//
// Threading: one realm is one worker thread (an inline port in tests); every
// message is handled in arrival order, site calls overlap as promises.
import { Buffer } from 'buffer';
import { anySignal } from '@/shell/runFlags';
import { createAxios } from '../axiosCompat';
import { siteCrypto } from '../hostUtils/hashing';
import { siteJwt } from '../hostUtils/jwt';
import { SiteFormData, isMultipartForm } from '../multipartForm';
import { createPollTask } from '../pollTask';
import { SITE_HOST_NAMES } from '../siteHostNames';
import { TEXT_FACTORIES } from '../textFactories';
import {
  type PageToRealm,
  type RealmToPage,
  type WireError,
  type WireRequest,
  type WireResponse,
  toWireError,
  fromWireError,
  wireToResponse,
} from './realmProtocol';

type Factory = (exports: Record<string, unknown>, ...host: unknown[]) => void;
type Obj = Record<string, unknown>;

interface RealmContext {
  signal: AbortSignal;
  onProgress: (progress: unknown) => void;
  audit: unknown;
  thinking?: unknown;
}

interface Instance {
  exports: Obj;
  controller: AbortController;
  context: RealmContext;
}

export interface RealmPort {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

// Lets the realm's networking encode a plain form; the request is never sent.
const PLACEHOLDER = 'https://multipart.invalid/multipart';

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

// How long an aborted capability call waits for the page's own answer.
const ABORT_ANSWER_MS = 2000;

function abortReason(signal: AbortSignal): unknown {
  if (signal.reason instanceof Error) return signal.reason;
  const e = new Error('The operation was aborted.');
  e.name = 'AbortError';
  return e;
}

function copyBytes(view: ArrayBufferView): ArrayBuffer {
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice().buffer;
}

/**
 * A request body as it crosses: text stays text, everything binary becomes
 * one buffer of its own (the site's buffer is copied, never detached), and
 * encoded forms set their content type unless the site set one.
 */
async function toWireBody(body: unknown, headers: Headers): Promise<string | ArrayBuffer | null> {
  const typeIfUnset = (type: string) => {
    if (type && !headers.has('content-type')) headers.set('content-type', type);
  };
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return body;
  if (body instanceof ArrayBuffer) return body.slice(0);
  if (ArrayBuffer.isView(body)) return copyBytes(body);
  if (isMultipartForm(body)) {
    const form = await body.toMultipartBody();
    headers.set('content-type', form.contentType);
    return copyBytes(form.body);
  }
  if (body instanceof Blob) {
    typeIfUnset(body.type);
    return body.arrayBuffer();
  }
  if (body instanceof URLSearchParams) {
    typeIfUnset('application/x-www-form-urlencoded;charset=UTF-8');
    return body.toString();
  }
  if (body instanceof FormData) {
    const encoded = new Request(PLACEHOLDER, { method: 'POST', body });
    headers.set('content-type', encoded.headers.get('content-type') ?? 'multipart/form-data');
    return encoded.arrayBuffer();
  }
  if (body instanceof ReadableStream) return new Response(body).arrayBuffer();
  return String(body);
}

/** A copy of log details that can cross: functions and cycles become marks. */
function plainCopy(value: unknown, seen = new WeakSet<object>(), depth = 0): unknown {
  if (typeof value === 'function') return '[Function]';
  if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
  if (typeof value !== 'object' || value === null) return value;
  if (seen.has(value)) return '[Circular]';
  if (depth > 20) return '[Deep]';
  seen.add(value);
  if (Array.isArray(value)) return value.slice(0, 50).map((v) => plainCopy(v, seen, depth + 1));
  const out: Obj = {};
  for (const key of Object.keys(value).slice(0, 100)) out[key] = plainCopy((value as Obj)[key], seen, depth + 1);
  return out;
}

/** Sets the overrides of declared inputs on the site's own manifest, as the page does on its copy. */
function applyOverrides(vendor: Obj, overrides: Record<string, string>): void {
  if (!Array.isArray(vendor.inputs)) return;
  const declared = new Set(vendor.inputs.filter(isObj).map((i) => i.key));
  const values: Obj = isObj(vendor.inputValues) ? { ...vendor.inputValues } : {};
  for (const [key, value] of Object.entries(overrides)) {
    if (declared.has(key) && typeof value === 'string') values[key] = value;
  }
  vendor.inputValues = values;
}

/** Serves one realm on `port` until the realm is ended. */
export function serveRealm(port: RealmPort): void {
  let factory: Factory | null = null;
  const instances = new Map<number, Instance>();
  const caps = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let nextCap = 1;

  const post = (message: RealmToPage, transfer: Transferable[] = []) => port.postMessage(message, transfer);

  const fail = (id: number, error: WireError) => post({ t: 'done', id, ok: false, error });
  const answer = (id: number, value: unknown) => {
    try {
      post({ t: 'done', id, ok: true, value });
    } catch (e) {
      fail(id, { name: 'Error', message: `The API site's answer cannot leave its realm (${toWireError(e).message}).` });
    }
  };

  const note = (inst: number, name: 'log' | 'progress', args: unknown[]) => {
    try {
      post({ t: 'note', inst, name, args });
    } catch {
      post({ t: 'note', inst, name, args: plainCopy(args) as unknown[] });
    }
  };

  const ask = (inst: number, name: string, args: unknown[], signal?: AbortSignal, transfer: Transferable[] = []): Promise<unknown> =>
    new Promise((resolve, reject) => {
      if (signal?.aborted) {
        reject(abortReason(signal));
        return;
      }
      const id = nextCap++;
      let settled = false;
      const settle = (finish: () => void) => {
        if (settled) return;
        settled = true;
        caps.delete(id);
        signal?.removeEventListener('abort', onAbort);
        finish();
      };
      // The page ends the served call and answers as that call ended (a
      // command-line run answers how it stopped, in its own words); without
      // an answer soon, the abort's own error.
      const onAbort = () => {
        post({ t: 'capAbort', id });
        setTimeout(() => settle(() => reject(abortReason(signal!))), ABORT_ANSWER_MS);
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      caps.set(id, {
        resolve: (v) => settle(() => resolve(v)),
        reject: (e) => settle(() => reject(e)),
      });
      post({ t: 'cap', id, inst, name, args }, transfer);
    });

  function buildHost(inst: number, context: RealmContext): Obj {
    const realmFetch = async (input: unknown, init: RequestInit = {}): Promise<Response> => {
      const signal = anySignal(context.signal, init.signal ?? undefined);
      if (signal?.aborted) throw abortReason(signal);
      let url: string;
      let method = init.method;
      let headers: Headers;
      let body: unknown = init.body;
      if (input instanceof Request) {
        url = input.url;
        method ??= input.method;
        headers = new Headers(init.headers ?? input.headers);
        if (body === undefined && input.body) body = await input.arrayBuffer();
      } else {
        url = input instanceof URL ? input.href : String(input);
        headers = new Headers(init.headers);
      }
      const wireBody = await toWireBody(body, headers);
      const list: Array<[string, string]> = [];
      headers.forEach((value, name) => list.push([name, value]));
      const request: WireRequest = { url, headers: list, body: wireBody };
      if (method) request.method = method;
      if (init.redirect) request.redirect = init.redirect;
      const wire = (await ask(inst, 'fetch', [request], signal, wireBody instanceof ArrayBuffer ? [wireBody] : [])) as WireResponse;
      return wireToResponse(wire);
    };
    const emit =
      (level: string) =>
      (message: unknown, ...rest: unknown[]): void => {
        const args: unknown[] = [level, String(message ?? '')];
        if (rest.length > 0) args.push(rest[0]);
        note(inst, 'log', args);
      };
    const logger = Object.assign(emit('info'), { debug: emit('debug'), info: emit('info'), warn: emit('warn'), error: emit('error') });
    const served = (name: string) => (...args: unknown[]) => ask(inst, name, args);
    const withSignal = (name: string) => (value: unknown, signal?: AbortSignal) => ask(inst, name, [String(value ?? '')], anySignal(context.signal, signal));
    return {
      fetch: realmFetch,
      axios: createAxios((url, init) => realmFetch(url, init)),
      FormData: SiteFormData,
      Buffer,
      logger,
      urlToBase64: withSignal('urlToBase64'),
      fileToDataUri: withSignal('fileToDataUri'),
      pollTask: createPollTask(context as never),
      zipImage: served('zipImage'),
      zipImageResolution: served('zipImageResolution'),
      mergeImages: served('mergeImages'),
      crypto: siteCrypto,
      jsonwebtoken: siteJwt,
      ...TEXT_FACTORIES,
    };
  }

  function evaluate(m: Extract<PageToRealm, { t: 'eval' }>): void {
    if (!factory) {
      fail(m.id, { name: 'Error', message: 'The API site realm holds no compiled site.' });
      return;
    }
    const controller = new AbortController();
    const context: RealmContext = {
      signal: controller.signal,
      onProgress: (progress) => note(m.inst, 'progress', [progress]),
      audit: m.audit,
    };
    if (m.thinking !== undefined) context.thinking = m.thinking;
    const full = buildHost(m.inst, context);
    const names = new Set(m.names);
    const exports: Obj = {};
    try {
      factory.call(undefined, exports, ...SITE_HOST_NAMES.map((name) => (names.has(name) ? full[name] : undefined)));
    } catch (e) {
      fail(m.id, toWireError(e));
      return;
    }
    const kinds: Record<string, string> = {};
    for (const key of Object.keys(exports)) kinds[key] = typeof exports[key];
    const vendor = exports.vendor;
    // The export check lower-cases the id in place; the site sees the same.
    if (isObj(vendor) && typeof vendor.id === 'string') vendor.id = vendor.id.toLowerCase();
    // The manifest leaves as the site declared it (the page checks that
    // copy); the site's own then takes the overrides, as the page's copy does.
    try {
      post({ t: 'done', id: m.id, ok: true, value: { vendor, kinds } });
    } catch (e) {
      fail(m.id, { name: 'Error', message: `The API site manifest cannot leave its realm (${toWireError(e).message}).` });
      return;
    }
    if (m.overrides && isObj(vendor)) applyOverrides(vendor, m.overrides);
    instances.set(m.inst, { exports, controller, context });
  }

  async function call(m: Extract<PageToRealm, { t: 'call' }>): Promise<void> {
    const instance = instances.get(m.inst);
    const fn = instance?.exports[m.fn];
    if (!instance || typeof fn !== 'function') {
      fail(m.id, { name: 'Error', message: `${m.fn} is not a function of this API site.` });
      return;
    }
    try {
      answer(m.id, await Reflect.apply(fn, undefined, [...m.args, instance.context]));
    } catch (e) {
      fail(m.id, toWireError(e));
    }
  }

  port.onmessage = (event: MessageEvent) => {
    const m = event.data as PageToRealm;
    if (!isObj(m)) return;
    switch (m.t) {
      case 'load':
        try {
          factory = new Function('exports', ...SITE_HOST_NAMES, `'use strict';\n${m.code}\n//# sourceURL=api-site-${m.hash}.js`) as Factory;
        } catch {
          factory = null;
        }
        return;
      case 'ping':
        post({ t: 'pong', n: m.n });
        return;
      case 'eval':
        evaluate(m);
        return;
      case 'call':
        void call(m);
        return;
      case 'abort':
        instances.get(m.inst)?.controller.abort();
        return;
      case 'drop':
        instances.delete(m.inst);
        return;
      case 'capr': {
        const waiting = caps.get(m.id);
        if (!waiting) return;
        caps.delete(m.id);
        if (m.ok) waiting.resolve(m.value);
        else waiting.reject(fromWireError(m.error));
        return;
      }
    }
  };
  post({ t: 'ready' });
}
