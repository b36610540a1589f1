// From an API site's source text to a usable instance: the size check, the
// source scan, the TypeScript transpilation, the source hash, the two
// page-lifetime caches, the factory that sees only the named host
// capabilities, the evaluation, the instantiation with the export check and
// the input overrides, and the conversion of every failure into one of two
// error classes whose messages never carry a secret.
//
// Site code never runs in the page: each compiled source is evaluated and
// called in a realm of its own (realm/), which reaches the page's host
// object for the call only by name. The page sees clones of what the site
// answers, so evaluation, instantiation and every export call are
// asynchronous.
import { transform } from 'sucrase';
import { type Obj, isObject } from '@/shell/values';
import { type SiteIssue, validateSiteExports } from './manifest';
import { scanSiteSource } from './sourceScan';
import { SITE_HOST_NAMES } from './siteHostNames';
import type { WireExports } from './realm/realmProtocol';
import { type SiteRealm, realmOf } from './realm/siteRealm';
import { errorText } from '@/host';
import { sha256Hex, sha256HexAsync } from '@/shell/text/sha256';

export const MAX_SITE_SOURCE_BYTES = 1_048_576;

export { SITE_HOST_NAMES } from './siteHostNames';

export type SiteHostObject = Partial<Record<(typeof SITE_HOST_NAMES)[number], unknown>> & Obj;

export type ModelType = 'text' | 'image' | 'video';

export interface SiteProgress {
  phase: 'submit' | 'poll' | 'download';
  message?: string;
  taskId?: string;
  queryUrl?: string;
  queryAuth?: { header: string; scheme?: 'Bearer' };
}

export interface SiteContext {
  signal?: AbortSignal;
  onProgress?: (progress: SiteProgress) => void;
  audit: { siteId: string; siteName: string; modelType: ModelType; modelName: string };
  thinking?: unknown;
}

export type SiteCheck = { ok: true; code: string; sourceHash: string } | { ok: false; issues: SiteIssue[] };

/** A compiled source; its factory stays private to this module. */
export interface SiteHandle {
  readonly sourceHash: string;
}

export interface SiteInstance {
  sourceHash: string;
  exports: WrappedSiteExports;
  host: SiteHostObject;
  context: SiteContext;
}

export interface WrappedSiteExports {
  vendor: Obj;
  textRequest(model: Obj, thinkingEnabled: boolean, level: string): Promise<unknown>;
  imageRequest(request: unknown, model: Obj): Promise<unknown>;
  videoRequest(request: unknown, model: Obj): Promise<unknown>;
  queryImage?(taskId: string, model: Obj): Promise<unknown>;
  queryVideo?(taskId: string, model: Obj): Promise<unknown>;
}

export class ApiSiteCompileError extends Error {
  readonly issues: SiteIssue[];
  constructor(issues: SiteIssue[]) {
    const list = issues.map((i) => (i.line !== undefined ? `${i.code}@${i.line}:${i.column ?? 1}` : i.code)).join(', ');
    super(`API site compilation failed${issues.length ? ` (${list})` : ''}.`);
    this.name = 'ApiSiteCompileError';
    this.issues = issues.map((i) => ({ ...i }));
  }
}

export class ApiSiteRuntimeError extends Error {
  readonly siteId: string;
  readonly exportName: string;
  readonly summary: string;
  constructor(siteId: string, exportName: string, summary = '') {
    const s = summary.trim();
    super(`API site "${siteId}" export "${exportName}" failed${s ? `: ${s}` : ''}.`);
    this.name = 'ApiSiteRuntimeError';
    this.siteId = siteId;
    this.exportName = exportName;
    this.summary = s;
  }
}

/** The transpiled code of a handle, which its realm turns into the factory. */
interface Compiled {
  code: string;
  sourceHash: string;
}

const factories = new WeakMap<SiteHandle, Compiled>();
const byText = new Map<string, Promise<SiteHandle>>();
const byHash = new Map<string, SiteHandle>();
const encoder = new TextEncoder();


function location(e: unknown): { line: number; column: number } {
  const loc = isObject(e) && isObject(e.loc) ? e.loc : null;
  if (loc && Number.isInteger(loc.line) && Number.isInteger(loc.column)) return { line: loc.line as number, column: loc.column as number };
  return { line: 1, column: 1 };
}

/** Checks and transpiles a source; never throws for a bad source. */
export async function checkSiteSource(source: string): Promise<SiteCheck> {
  const bytes = encoder.encode(source);
  if (bytes.length > MAX_SITE_SOURCE_BYTES) {
    return { ok: false, issues: [{ path: 'source', code: 'source_too_large', message: 'API site source exceeds the 1 MiB UTF-8 limit.' }] };
  }
  const found = scanSiteSource(source);
  if (found) return { ok: false, issues: [found] };
  try {
    const { code } = transform(source, { transforms: ['typescript', 'imports'], filePath: 'api-site.ts' });
    return { ok: true, code, sourceHash: globalThis.crypto?.subtle ? await sha256HexAsync(bytes) : sha256Hex(bytes) };
  } catch (e) {
    return {
      ok: false,
      issues: [{ path: 'source', code: 'transpile_error', message: 'The API site TypeScript source could not be transpiled.', ...location(e) }],
    };
  }
}

function makeFactory(code: string, sourceHash: string): Compiled {
  try {
    // Made here only to learn that the engine takes it (never called: the
    // site's realm makes and runs its own); it sees `exports` and the host
    // names as parameters, nothing of this module.
    new Function('exports', ...SITE_HOST_NAMES, `'use strict';\n${code}\n//# sourceURL=api-site-${sourceHash}.js`);
    return { code, sourceHash };
  } catch {
    throw new ApiSiteCompileError([
      { path: 'source', code: 'factory_error', message: 'The compiled API site factory could not be created.' },
    ]);
  }
}

async function compileOnce(source: string): Promise<SiteHandle> {
  const check = await checkSiteSource(source);
  if (!check.ok) throw new ApiSiteCompileError(check.issues);
  const known = byHash.get(check.sourceHash);
  if (known) return known;
  const factory = makeFactory(check.code, check.sourceHash);
  const handle: SiteHandle = Object.freeze({ sourceHash: check.sourceHash });
  factories.set(handle, factory);
  byHash.set(check.sourceHash, handle);
  return handle;
}

/** The handle of a source, compiling each distinct text once (also for overlapping calls). */
export function compileSite(source: string): Promise<SiteHandle> {
  const cached = byText.get(source);
  if (cached) return cached;
  const pending = compileOnce(source).catch((e: unknown) => {
    // Forget the failure so that a later call tries again.
    if (byText.get(source) === pending) byText.delete(source);
    throw e;
  });
  byText.set(source, pending);
  return pending;
}

const SECRET_MIN = 4;
const SUMMARY_MAX = 300;

/** Masks the secrets and provider key shapes in a site's error text and shortens it. */
export function redactSiteMessage(message: string, secrets: readonly unknown[] = []): string {
  let out = message;
  for (const s of secrets) {
    if (typeof s === 'string' && s.trim().length >= SECRET_MIN) out = out.split(s).join('[REDACTED]');
  }
  out = out.replace(/sk-[A-Za-z0-9_-]{8,}/g, '[REDACTED]');
  out = out.replace(/bearer\s+[A-Za-z0-9._-]{8,}/gi, 'Bearer [REDACTED]');
  return out.length > SUMMARY_MAX ? `${out.slice(0, SUMMARY_MAX)}…` : out;
}

function abortError(): Error {
  const e = new Error('The API site request was aborted.');
  e.name = 'AbortError';
  return e;
}

/** Turns anything a site threw into an abort error or an `ApiSiteRuntimeError`. */
export function toSiteError(siteId: string, exportName: string, thrown: unknown, secrets: readonly unknown[] = []): Error {
  if (isObject(thrown) && thrown.name === 'AbortError') return abortError();
  if (thrown instanceof Error && thrown.name === 'AbortError') return abortError();
  const message = errorText(thrown, { messageField: true, nullText: '' });
  return new ApiSiteRuntimeError(siteId, exportName, redactSiteMessage(message, secrets));
}

/** The exports as the page sees them: the manifest's copy, and a stand-in for every function. */
function pageExports(wire: WireExports): Obj {
  const out: Obj = {};
  for (const [key, kind] of Object.entries(wire.kinds)) {
    if (key === 'vendor') out.vendor = wire.vendor;
    else if (kind === 'function') out[key] = () => Promise.reject(new Error(`${key} runs in the site's realm only.`));
    else if (kind !== 'undefined') out[key] = `[${kind}]`;
  }
  return out;
}

const realmKey = (c: Compiled): string => c.sourceHash;
let candidateRealms = 0;

/**
 * Runs the handle's factory once against the host object in a realm of its
 * own, ended afterwards; answers the raw exports (the manifest's copy and a
 * stand-in for each function).
 */
export async function evaluateSiteFactory(handle: SiteHandle, host: SiteHostObject, siteId = 'candidate-site'): Promise<Obj> {
  const compiled = factories.get(handle);
  if (!compiled) throw new ApiSiteRuntimeError(siteId, 'factory');
  const realm = realmOf(`candidate:${++candidateRealms}`, compiled.code, compiled.sourceHash, siteId);
  try {
    const context = { audit: { siteId, siteName: siteId, modelType: 'text' as const, modelName: '' } };
    const { exports } = await realm.evaluate({ ...host }, context, null, siteId);
    return pageExports(exports);
  } catch (e) {
    throw toSiteError(siteId, 'exports', e);
  } finally {
    realm.end('API 站点运行环境已关闭');
  }
}

export interface InstantiateOptions {
  host: SiteHostObject;
  overrides?: Record<string, unknown>;
  context: SiteContext;
  /** The site id that names the site in a realm's messages when the context's does not (load time). */
  label?: string;
}

interface RealmRef {
  realm: SiteRealm;
  inst: number;
}

// An instance the page no longer holds is dropped from its realm.
const dropped = new FinalizationRegistry<RealmRef>(({ realm, inst }) => realm.drop(inst));
const realmRefs = new WeakMap<SiteInstance, RealmRef>();

/** Lets the realm forget an instance now (the loader needs only its manifest). */
export function releaseSiteInstance(instance: SiteInstance): void {
  const ref = realmRefs.get(instance);
  if (!ref) return;
  realmRefs.delete(instance);
  dropped.unregister(instance.exports);
  ref.realm.drop(ref.inst);
}

/** A fresh instance of a compiled site: evaluated in its realm, checked, overridden and wrapped. */
export async function instantiateSite(handle: SiteHandle, options: InstantiateOptions): Promise<SiteInstance> {
  const { context } = options;
  const siteId = context.audit?.siteId || 'unknown-site';
  const compiled = factories.get(handle);
  if (!compiled) throw new ApiSiteRuntimeError(siteId, 'factory');
  const host: SiteHostObject = { ...options.host };
  // Only the site's own input values cross, and only as text.
  const overrides: Record<string, string> = {};
  for (const [key, value] of Object.entries(options.overrides ?? {})) if (typeof value === 'string') overrides[key] = value;
  const label = options.label ?? siteId;
  const realm = realmOf(realmKey(compiled), compiled.code, compiled.sourceHash, label);
  let evaluated: { inst: number; exports: WireExports };
  try {
    evaluated = await realm.evaluate(host, context, overrides, label);
  } catch (e) {
    throw toSiteError(siteId, 'exports', e);
  }
  const raw = pageExports(evaluated.exports);
  const check = validateSiteExports(raw);
  if (!check.ok) {
    realm.drop(evaluated.inst);
    throw new ApiSiteRuntimeError(siteId, 'exports');
  }
  const vendor = raw.vendor as Obj;
  const declared = new Set(
    (vendor.inputs as unknown[]).filter(isObject).map((i) => i.key as string),
  );
  const values: Record<string, string> = { ...(vendor.inputValues as Record<string, string>) };
  for (const [key, value] of Object.entries(overrides)) {
    if (declared.has(key)) values[key] = value;
  }
  vendor.inputValues = values;
  const errorSiteId = context.audit?.siteId || (vendor.id as string);
  const secrets = Object.values(values);
  // Every wrapped function holds the exports object, so the realm keeps the
  // instance for as long as any of them can still be called.
  const holder: { exports?: WrappedSiteExports } = {};
  const call = (name: string, args: unknown[]) => {
    void holder.exports;
    return realm.call(evaluated.inst, name, args).catch((e: unknown) => {
      throw toSiteError(errorSiteId, name, e, secrets);
    });
  };
  const wrapped: WrappedSiteExports = {
    vendor,
    async textRequest(model, thinkingEnabled, level) {
      const result = await call('textRequest', [model, thinkingEnabled, level]);
      const limits = isObject(model.limits) ? model.limits.maxOutputTokens : undefined;
      if (isObject(result) && typeof limits === 'number' && Number.isFinite(limits) && limits > 0) {
        result.modelLimits = { maxOutputTokens: limits };
      }
      return result;
    },
    imageRequest: (request, model) => call('imageRequest', [request, model]),
    videoRequest: (request, model) => call('videoRequest', [request, model]),
  };
  for (const name of ['queryImage', 'queryVideo'] as const) {
    if (typeof raw[name] === 'function') {
      wrapped[name] = (taskId, model) => call(name, [taskId, model]);
    }
  }
  holder.exports = wrapped;
  const instance: SiteInstance = { sourceHash: handle.sourceHash, exports: wrapped, host, context };
  const ref = { realm, inst: evaluated.inst };
  realmRefs.set(instance, ref);
  dropped.register(wrapped, ref, wrapped);
  return instance;
}
