// The registry of usable API sites, rebuilt from the stored sources: load
// (compile, hash check, metadata evaluation without network, id check),
// supersession, migration of a superseded site's settings, and the model
// selection rules.
import type { ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { type Obj, isObject } from '@/shell/values';
import { type SiteContext, type SiteHandle, compileSite, instantiateSite, releaseSiteInstance } from './compileSite';
import { isDefaultEnabledSite, mergeCustomModels } from './customModelSettings';
import { buildSiteHost } from './siteHost';
import { isSiteConfigured } from './siteInputs';
import { TEXT_FACTORIES } from './textFactories';
import { errorText } from '@/host';

export type SourceKind = 'builtin' | 'user';
export type ModelKind = 'text' | 'image' | 'video';

export interface SiteSourceRecord {
  id: string;
  sourceKind: SourceKind;
  source: string;
  sourceHash: string;
}

export interface SiteModel extends Obj {
  name: string;
  modelName: string;
  type: ModelKind;
}

export interface SiteManifest extends Obj {
  id: string;
  name: string;
  version: string;
  inputs: Obj[];
  inputValues: Record<string, string>;
  models: SiteModel[];
  supersedes?: string[];
}

export interface RegistryEntry {
  id: string;
  sourceKind: SourceKind;
  sourceHash: string;
  vendor: SiteManifest;
  factory: SiteHandle;
  enabled: boolean;
  secretStatus: Record<string, boolean>;
  secretValues: Record<string, string>;
}

export interface RegistryError {
  id: string;
  sourceKind: SourceKind | 'host';
  message: string;
}

export interface SiteRegistry {
  sites: RegistryEntry[];
  errors: RegistryError[];
}

export const METADATA_CONTEXT: SiteContext = {
  audit: { siteId: 'metadata', siteName: 'Metadata', modelType: 'text', modelName: '__metadata__' },
};
export const METADATA_NETWORK_TEXT = 'API site metadata load must not perform network requests.';

/** A host for load-time evaluation: no network, no log output. */
function metadataHost() {
  return buildSiteHost(METADATA_CONTEXT, {
    apiFetch: () => Promise.reject(new Error(METADATA_NETWORK_TEXT)),
    logSink: () => {},
    textFactories: TEXT_FACTORIES,
  });
}

/** Compiles one record and evaluates its manifest (in its realm, without network). */
async function loadRecord(record: SiteSourceRecord, settings: ApiSitesConfig): Promise<{ handle: SiteHandle; vendor: SiteManifest }> {
  const handle = await compileSite(record.source);
  if (handle.sourceHash !== record.sourceHash) {
    throw new Error(`站点 ${record.id} 的源码哈希与宿主记录不一致。`);
  }
  const saved = settings.sites[record.id];
  const instance = await instantiateSite(handle, {
    host: metadataHost(),
    overrides: { ...(saved?.publicInputValues ?? {}) },
    context: METADATA_CONTEXT,
    label: record.id,
  });
  releaseSiteInstance(instance);
  return { handle, vendor: instance.exports.vendor as SiteManifest };
}

export async function loadSiteRegistry(records: readonly SiteSourceRecord[], settings: ApiSitesConfig): Promise<SiteRegistry> {
  const ordered = [...records.filter((r) => r.sourceKind === 'builtin'), ...records.filter((r) => r.sourceKind !== 'builtin')];
  // Every site loads in its own realm: all start at once, the results are taken in order.
  const loads = ordered.map((record) => loadRecord(record, settings));
  for (const load of loads) load.catch(() => {});
  const sites: RegistryEntry[] = [];
  let errors: RegistryError[] = [];
  for (const [n, record] of ordered.entries()) {
    if (sites.some((s) => s.id === record.id)) {
      if (record.sourceKind === 'user') {
        errors.push({ id: record.id, sourceKind: record.sourceKind, message: `用户站点 ${record.id} 与内置站点同 ID，已忽略。` });
      }
      continue;
    }
    try {
      const { handle, vendor } = await loads[n]!;
      if (String(vendor.id).toLowerCase() !== record.id.toLowerCase()) {
        throw new Error(`站点 vendor.id (${vendor.id}) 与存储 ID (${record.id}) 不一致。`);
      }
      const saved = settings.sites[record.id];
      sites.push({
        id: record.id,
        sourceKind: record.sourceKind,
        sourceHash: handle.sourceHash,
        vendor: { ...vendor, id: record.id, models: mergeCustomModels(vendor.models, saved?.customModels) as SiteModel[] },
        factory: handle,
        enabled: typeof saved?.enabled === 'boolean' ? saved.enabled : isDefaultEnabledSite(record.id),
        secretStatus: {},
        secretValues: {},
      });
    } catch (e) {
      errors.push({ id: record.id, sourceKind: record.sourceKind, message: errorText(e) });
    }
  }
  const superseded = findSupersededIds(sites);
  if (superseded.size === 0) return { sites, errors };
  errors = errors.filter((e) => !superseded.has(e.id));
  return { sites: sites.filter((s) => !superseded.has(s.id)), errors };
}

/** Ids that a loaded site supersedes and that are loaded themselves. */
export function findSupersededIds(entries: readonly RegistryEntry[]): Set<string> {
  const ids = new Set(entries.map((e) => e.id));
  const out = new Set<string>();
  for (const entry of entries) {
    for (const id of entry.vendor.supersedes ?? []) {
      if (typeof id === 'string' && id !== entry.id && ids.has(id)) out.add(id);
    }
  }
  return out;
}

export function resolveSite(registry: SiteRegistry, siteId: string): RegistryEntry | undefined {
  const enabled = registry.sites.filter((s) => s.enabled);
  return enabled.find((s) => s.id === siteId) ?? enabled.find((s) => (s.vendor.supersedes ?? []).includes(siteId));
}

const isRef = (v: unknown): v is ModelRef => isObject(v) && typeof v.siteId === 'string' && typeof v.modelName === 'string';

/** Moves the settings of a superseded site to its successor, in place. */
export function migrateSupersededSite(settings: ApiSitesConfig, oldId: string, newId: string): void {
  if (!oldId || !newId || oldId === newId) return;
  const old = settings.sites[oldId];
  if (old) {
    const next = settings.sites[newId];
    const customModels = next?.customModels?.length ? next.customModels : old.customModels;
    settings.sites[newId] = {
      enabled: next && typeof next.enabled === 'boolean' ? next.enabled : old.enabled,
      publicInputValues: { ...old.publicInputValues, ...(next?.publicInputValues ?? {}) },
      keyCompatibility: next?.keyCompatibility ?? old.keyCompatibility,
      ...(customModels?.length ? { customModels } : {}),
    };
  }
  delete settings.sites[oldId];
  const move = (ref: unknown): unknown => (isRef(ref) && ref.siteId === oldId ? { ...ref, siteId: newId } : ref);
  for (const kind of ['text', 'image', 'video']) {
    if (kind in settings.activeModels) settings.activeModels[kind] = move(settings.activeModels[kind]);
  }
  if (settings.lastTextModel) settings.lastTextModel = move(settings.lastTextModel) as ModelRef;
  for (const scope of Object.values(settings.generationScopes)) {
    if (isObject(scope) && 'model' in scope) scope.model = move(scope.model);
  }
  for (const key of Object.keys(settings.textModelSettings)) {
    if (!key.startsWith(`${oldId}:`)) continue;
    const moved = `${newId}:${key.slice(oldId.length + 1)}`;
    if (!(moved in settings.textModelSettings)) settings.textModelSettings[moved] = settings.textModelSettings[key];
    delete settings.textModelSettings[key];
  }
  const order: string[] = [];
  for (const id of settings.siteOrder.map((id) => (id === oldId ? newId : id))) if (!order.includes(id)) order.push(id);
  settings.siteOrder = order;
}

export function isModelRefValid(registry: SiteRegistry, kind: ModelKind, ref: unknown): boolean {
  if (!isRef(ref)) return false;
  const entry = registry.sites.find((s) => s.enabled && s.id === ref.siteId);
  return !!entry && entry.vendor.models.some((m) => m.type === kind && m.modelName === ref.modelName);
}

export function isEntryConfigured(entry: RegistryEntry, settings: ApiSitesConfig): boolean {
  return isSiteConfigured(entry.vendor, settings.sites[entry.id]?.publicInputValues ?? {}, entry.secretStatus);
}

const hasKind = (entry: RegistryEntry, kind: ModelKind): boolean => entry.vendor.models.some((m) => m.type === kind);

export function canGenerate(registry: SiteRegistry, settings: ApiSitesConfig, kind: ModelKind): boolean {
  const active = settings.activeModels[kind];
  if (isModelRefValid(registry, kind, active)) {
    const entry = registry.sites.find((s) => s.id === (active as ModelRef).siteId);
    if (entry && isEntryConfigured(entry, settings)) return true;
  }
  return registry.sites.some((s) => s.enabled && isEntryConfigured(s, settings) && hasKind(s, kind));
}

export function defaultModelRef(registry: SiteRegistry, kind: ModelKind, settings: ApiSitesConfig): ModelRef | undefined {
  const candidates = registry.sites.filter((s) => s.enabled && hasKind(s, kind));
  const entry = candidates.find((s) => isEntryConfigured(s, settings)) ?? candidates[0];
  const model = entry?.vendor.models.find((m) => m.type === kind);
  return entry && model ? { siteId: entry.id, modelName: model.modelName } : undefined;
}

/** The saved active models that survive a reload. */
export function sanitizeActiveModels(registry: SiteRegistry, settings: ApiSitesConfig): Record<string, unknown> {
  const failed = new Set(registry.errors.map((e) => e.id));
  const out: Record<string, unknown> = {};
  for (const kind of ['text', 'image', 'video'] as const) {
    const ref = settings.activeModels[kind];
    if (!isRef(ref)) continue;
    if (isModelRefValid(registry, kind, ref) || failed.has(ref.siteId) || ref.siteId.startsWith('_')) out[kind] = ref;
  }
  return out;
}
