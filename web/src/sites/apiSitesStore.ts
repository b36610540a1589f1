// The API-site registry store (id "apiSites"): the registry built from the
// host's stored sources, every site's settings in the configuration's
// `apiSites` section, which secrets the credential store holds, and the
// user's actions on sites. Secret values live only in the registry entries
// (page memory) and the credential store, never in the configuration.
import { defineStore } from 'pinia';
import { computed, ref, shallowRef } from 'vue';
import { errorText, invoke, isDesktopHost } from '@/host';
import type { ApiSiteUserSettings, ApiSitesConfig, ModelRef } from '@/shell/appConfig';
import { useConfigStore } from '@/shell/configStore';
import { normalizeCustomModels, type CustomModel } from '@/shell/customModels';
import { isDefaultEnabledSite, dropCustomModel, putCustomModel } from './customModelSettings';
import {
  type ModelKind,
  type RegistryEntry,
  type SiteRegistry,
  type SiteSourceRecord,
  isEntryConfigured,
  isModelRefValid,
  loadSiteRegistry,
  migrateSupersededSite,
  sanitizeActiveModels,
} from './siteRegistry';
import { IMAGE_KEY, VIDEO_KEY, manifestInputs, readKeyCompatibility, secretKeysOf, splitInputValues } from './siteInputs';
import { prewarmSiteRealms } from './realm/siteRealm';

export const PACKAGED_DEFAULT_SITE_ORDER = ['oiovideo', 'autodl-art', 'deepseek', 'openai', 'agnes-ai-personal'] as const;

export const SECRET_STORE_DOWN_TEXT =
  '系统凭据库暂时不可用，以上站点的已存密钥读取失败（站点仍可用，密钥显示为未保存；恢复后重新加载即可）';
export const INSTALL_NEEDS_DESKTOP_TEXT = '安装站点需要桌面环境';
export const DELETE_NEEDS_DESKTOP_TEXT = '删除站点需要桌面环境';
export const CLEAR_NEEDS_DESKTOP_TEXT = '清除站点密钥需要桌面环境';

/** The display order: packaged sites first, then the saved order, then the rest in registry order. */
export function resolveSiteOrder(ids: readonly string[], saved: readonly string[]): string[] {
  const present = new Set(ids);
  const out: string[] = [];
  const place = (id: string): void => {
    if (present.has(id) && !out.includes(id)) out.push(id);
  };
  PACKAGED_DEFAULT_SITE_ORDER.forEach(place);
  saved.forEach(place);
  ids.forEach(place);
  return out;
}

const KIND_LABEL: Record<ModelKind, string> = { text: '文本', image: '图片', video: '视频' };

export function checkModelReadiness(kind: ModelKind, registry: SiteRegistry, section: ApiSitesConfig): { ok: boolean; message: string } {
  const label = KIND_LABEL[kind];
  const ref = section.activeModels[kind] as ModelRef | undefined;
  if (!ref) return { ok: false, message: `未选择${label}模型，请先到「API 站点」设置` };
  if (!isModelRefValid(registry, kind, ref)) return { ok: false, message: `当前${label}模型已失效，请重新选择` };
  const entry = registry.sites.find((s) => s.id === ref.siteId);
  if (!entry || !isEntryConfigured(entry, section)) return { ok: false, message: `${label}站点必填配置未完成，请先到「API 站点」设置` };
  return { ok: true, message: `${label}配置已就绪，实际请求在生成时验证` };
}

/**
 * The environment check's row of a kind: the active model as "vendor / model"
 * ("未选择模型" without one, "模型已失效" when no enabled site offers it) and
 * the kind's readiness.
 */
export function activeModelStatus(kind: ModelKind, registry: SiteRegistry, section: ApiSitesConfig): { label: string; ready: boolean; message: string } {
  const readiness = checkModelReadiness(kind, registry, section);
  const ref = section.activeModels[kind] as ModelRef | undefined;
  let label = '未选择模型';
  if (ref) {
    const entry = registry.sites.find((s) => s.enabled && s.id === ref.siteId);
    const model = entry?.vendor.models.find((m) => m.type === kind && m.modelName === ref.modelName);
    label = entry && model ? `${entry.vendor.name} / ${model.name || model.modelName}` : '模型已失效';
  }
  return { label, ready: readiness.ok, message: readiness.message };
}

export function modelReadinessReport(registry: SiteRegistry, section: ApiSitesConfig) {
  return {
    text: checkModelReadiness('text', registry, section),
    image: checkModelReadiness('image', registry, section),
    video: checkModelReadiness('video', registry, section),
    probedAt: Date.now(),
  };
}

/** Ids whose secrets belong to the program itself: a site of that id would own (and on delete wipe) them. */
export function isReservedSiteId(id: string): boolean {
  const lower = id.trim().toLowerCase();
  return lower === 'autodl' || lower.startsWith('comfyui-');
}

type SecretAnswer = Record<string, string>;

export const useApiSitesStore = defineStore('apiSites', () => {
  const config = useConfigStore();
  const registry = shallowRef<SiteRegistry>({ sites: [], errors: [] });
  const secretStatus = ref<Record<string, Record<string, boolean>>>({});
  const ready = ref(false);
  const sites = computed(() => registry.value.sites);
  const errors = computed(() => registry.value.errors);
  const activeModels = computed(() => config.cfg.apiSites.activeModels);
  let scopeTimer: ReturnType<typeof setTimeout> | undefined;

  const section = (): ApiSitesConfig => config.cfg.apiSites;
  const entryOf = (id: string): RegistryEntry | undefined => registry.value.sites.find((s) => s.id === id);

  async function listSources(): Promise<SiteSourceRecord[]> {
    if (!isDesktopHost()) return [];
    const list = await invoke('list_api_site_sources');
    return (Array.isArray(list) ? list : []).map((r) => ({ ...r }));
  }

  const readSecrets = (siteId: string, inputKeys: string[]): Promise<SecretAnswer> =>
    invoke('get_api_site_secrets', { siteId, inputKeys });

  async function loadSecrets(): Promise<void> {
    const failed: string[] = [];
    const status: Record<string, Record<string, boolean>> = {};
    await Promise.all(
      registry.value.sites.map(async (site) => {
        const keys = secretKeysOf(site.vendor, section().sites[site.id]?.keyCompatibility.enabled === true);
        let values: SecretAnswer = {};
        if (keys.length) {
          try {
            values = (await readSecrets(site.id, keys)) ?? {};
          } catch (e) {
            failed.push(site.id);
            console.warn(`[apiSites] 站点「${site.id}」的已存密钥读取失败：`, errorText(e));
          }
        }
        site.secretValues = { ...values };
        site.secretStatus = Object.fromEntries(keys.map((k) => [k, typeof values[k] === 'string']));
        status[site.id] = { ...site.secretStatus };
      }),
    );
    secretStatus.value = status;
    const errs = registry.value.errors.filter((e) => e.message !== SECRET_STORE_DOWN_TEXT);
    if (failed.length) errs.push({ id: failed.join(', '), sourceKind: 'user', message: SECRET_STORE_DOWN_TEXT });
    registry.value = { sites: [...registry.value.sites], errors: errs };
  }

  /** Copies the secrets of a superseded or retired site to its successor where it has none. */
  async function copySecrets(oldId: string, newId: string): Promise<void> {
    const old = entryOf(oldId);
    const compat =
      section().sites[oldId]?.keyCompatibility.enabled === true || section().sites[newId]?.keyCompatibility.enabled === true;
    const keys = old ? secretKeysOf(old.vendor, compat) : ['apiKey', IMAGE_KEY, VIDEO_KEY];
    let oldValues: SecretAnswer;
    try {
      oldValues = (await readSecrets(oldId, keys)) ?? {};
    } catch {
      return;
    }
    let newValues: SecretAnswer = {};
    try {
      newValues = (await readSecrets(newId, keys)) ?? {};
    } catch {
      newValues = {};
    }
    for (const key of keys) {
      const value = oldValues[key];
      if (typeof value === 'string' && value !== '' && typeof newValues[key] !== 'string') {
        await invoke('set_api_site_secret', { siteId: newId, inputKey: key, value });
      }
    }
  }

  function syncSettings(entry: RegistryEntry): void {
    const saved = section().sites[entry.id];
    const savedValues = saved?.publicInputValues ?? {};
    const inputs = manifestInputs(entry.vendor).filter((i) => i.type !== 'password');
    const publicKeys = new Set(inputs.map((i) => i.key));
    const values: Record<string, string> = {};
    for (const [key, value] of Object.entries(entry.vendor.inputValues ?? {})) {
      if (!publicKeys.has(key)) continue;
      values[key] = typeof savedValues[key] === 'string' ? savedValues[key]! : value;
    }
    for (const input of inputs) {
      if (!(input.key in values)) values[input.key] = typeof savedValues[input.key] === 'string' ? savedValues[input.key]! : '';
    }
    const models = normalizeCustomModels(saved?.customModels);
    const next: ApiSiteUserSettings = {
      enabled: typeof saved?.enabled === 'boolean' ? saved.enabled : isDefaultEnabledSite(entry.id),
      publicInputValues: values,
      keyCompatibility: readKeyCompatibility(saved?.keyCompatibility),
      ...(models.length ? { customModels: models } : {}),
    };
    section().sites[entry.id] = next;
  }

  async function reload(throwOnSaveError = false): Promise<void> {
    // The sites' realms start while the host lists their sources.
    prewarmSiteRealms(Math.max(PACKAGED_DEFAULT_SITE_ORDER.length, registry.value.sites.length + registry.value.errors.length));
    const next = await loadSiteRegistry(await listSources(), section());
    registry.value = next;
    for (const site of next.sites) {
      for (const oldId of site.vendor.supersedes ?? []) {
        if (typeof oldId !== 'string' || oldId === site.id) continue;
        migrateSupersededSite(section(), oldId, site.id);
        await copySecrets(oldId, site.id).catch(() => {});
      }
    }
    section().siteOrder = resolveSiteOrder(next.sites.map((s) => s.id), section().siteOrder);
    next.sites.forEach(syncSettings);
    await loadSecrets();
    section().activeModels = sanitizeActiveModels(registry.value, section());
    ready.value = true;
    try {
      await config.save();
    } catch (e) {
      if (throwOnSaveError) throw e;
    }
  }

  async function init(): Promise<void> {
    try {
      await reload();
    } catch (e) {
      const text = errorText(e, { nullText: '未知错误' });
      registry.value = { sites: [], errors: [{ id: '__host__', sourceKind: 'host', message: `站点列表加载失败：${text}` }] };
    }
    ready.value = true;
  }

  async function setInputValues(
    siteId: string,
    values: Record<string, unknown>,
    compat?: { enabled: boolean; imageKey?: string; videoKey?: string },
  ): Promise<void> {
    const entry = entryOf(siteId);
    if (!entry) throw new Error(`API 站点 ${siteId} 不存在`);
    const { publicInputValues, secretValues } = splitInputValues(entry.vendor, values);
    for (const [inputKey, value] of Object.entries(secretValues)) {
      await invoke('set_api_site_secret', { siteId, inputKey, value });
    }
    if (compat?.enabled) {
      if (compat.imageKey) await invoke('set_api_site_secret', { siteId, inputKey: IMAGE_KEY, value: compat.imageKey });
      if (compat.videoKey) await invoke('set_api_site_secret', { siteId, inputKey: VIDEO_KEY, value: compat.videoKey });
    } else if (compat) {
      for (const inputKey of [IMAGE_KEY, VIDEO_KEY]) await invoke('clear_api_site_secret', { siteId, inputKey }).catch(() => {});
    }
    const saved = section().sites[siteId];
    section().sites[siteId] = {
      enabled: saved ? saved.enabled : true,
      publicInputValues: { ...(saved?.publicInputValues ?? {}), ...publicInputValues },
      keyCompatibility: compat ? readKeyCompatibility(compat) : readKeyCompatibility(saved?.keyCompatibility),
      ...(saved?.customModels ? { customModels: saved.customModels } : {}),
    };
    await reload(true);
  }

  async function setEnabled(siteId: string, enabled: boolean): Promise<void> {
    const saved = section().sites[siteId];
    section().sites[siteId] = {
      enabled,
      publicInputValues: { ...(saved?.publicInputValues ?? {}) },
      keyCompatibility: readKeyCompatibility(saved?.keyCompatibility),
      ...(saved?.customModels ? { customModels: saved.customModels } : {}),
    };
    await reload(true);
  }

  function setActiveModel(kind: ModelKind, model: ModelRef | null | undefined): void {
    if (model) section().activeModels[kind] = { ...model };
    else delete section().activeModels[kind];
    if (kind === 'text') {
      if (model) section().lastTextModel = { ...model };
      else delete section().lastTextModel;
    }
    config.save().catch(() => {});
  }

  async function setSiteOrder(order: string[]): Promise<void> {
    const previous = [...section().siteOrder];
    section().siteOrder = resolveSiteOrder(registry.value.sites.map((s) => s.id), order);
    try {
      await config.save();
    } catch (e) {
      section().siteOrder = previous;
      throw e;
    }
  }

  function setGenerationScope(scope: string, patch: Record<string, unknown>): void {
    const old = section().generationScopes[scope];
    section().generationScopes[scope] = { ...(typeof old === 'object' && old !== null ? old : {}), ...patch };
    clearTimeout(scopeTimer);
    scopeTimer = setTimeout(() => void config.save().catch(() => {}), 250);
  }

  /** Forgets a site's settings and every selection that names it. */
  function forgetSite(siteId: string): void {
    const s = section();
    delete s.sites[siteId];
    s.siteOrder = s.siteOrder.filter((id) => id !== siteId);
    const status = { ...secretStatus.value };
    delete status[siteId];
    secretStatus.value = status;
    const names = (ref: unknown): boolean => typeof ref === 'object' && ref !== null && (ref as ModelRef).siteId === siteId;
    if (names(s.lastTextModel)) delete s.lastTextModel;
    for (const kind of ['text', 'image', 'video']) if (names(s.activeModels[kind])) delete s.activeModels[kind];
    for (const scope of Object.values(s.generationScopes)) {
      if (typeof scope === 'object' && scope !== null && names((scope as { model?: unknown }).model)) delete (scope as { model?: unknown }).model;
    }
  }

  async function installSource(siteId: string, source: string, retireIds: string[] = []): Promise<void> {
    if (!isDesktopHost()) throw new Error(INSTALL_NEEDS_DESKTOP_TEXT);
    if (isReservedSiteId(siteId)) throw new Error(`站点 ID「${siteId}」是软件内部保留的凭据名，请换一个 ID`);
    const before = entryOf(siteId);
    const oldKeys = before ? secretKeysOf(before.vendor, section().sites[siteId]?.keyCompatibility.enabled === true) : [];
    await invoke('install_api_site_source', { siteId, source });
    const retired: string[] = [];
    for (const oldId of retireIds) {
      if (oldId === siteId || retired.includes(oldId)) continue;
      retired.push(oldId);
      migrateSupersededSite(section(), oldId, siteId);
      await copySecrets(oldId, siteId).catch(() => {});
      try {
        await invoke('delete_user_api_site', { siteId: oldId });
      } catch (e) {
        console.info(`[apiSites] 旧站点「${oldId}」无需退役：`, errorText(e));
      }
      forgetSite(oldId);
    }
    await reload();
    const now = entryOf(siteId);
    if (!now) return;
    const keep = secretKeysOf(now.vendor, section().sites[siteId]?.keyCompatibility.enabled === true);
    const stale = oldKeys.filter((k) => !keep.includes(k));
    for (const inputKey of stale) await invoke('clear_api_site_secret', { siteId, inputKey });
    if (stale.length) await loadSecrets();
  }

  async function clearSecret(siteId: string, inputKey: string): Promise<void> {
    if (!isDesktopHost()) throw new Error(CLEAR_NEEDS_DESKTOP_TEXT);
    await invoke('clear_api_site_secret', { siteId, inputKey });
    await loadSecrets();
  }

  async function deleteUserSite(siteId: string): Promise<void> {
    if (!isDesktopHost()) throw new Error(DELETE_NEEDS_DESKTOP_TEXT);
    await invoke('delete_user_api_site', { siteId });
    forgetSite(siteId);
    await reload();
  }

  async function saveCustomModels(siteId: string, models: unknown): Promise<void> {
    const saved = section().sites[siteId] ?? { enabled: true, publicInputValues: {}, keyCompatibility: { enabled: false } };
    const list = normalizeCustomModels(models);
    const next: ApiSiteUserSettings = { ...saved };
    if (list.length) next.customModels = list;
    else delete next.customModels;
    section().sites[siteId] = next;
    await config.save();
    await reload();
  }

  async function addCustomModel(siteId: string, model: CustomModel | Record<string, unknown>): Promise<void> {
    config.cfg.apiSites = putCustomModel(section(), siteId, model);
    await config.save();
    await reload();
  }

  async function deleteCustomModel(siteId: string, modelName: string): Promise<void> {
    config.cfg.apiSites = dropCustomModel(section(), siteId, modelName);
    const s = section();
    const names = (ref: unknown): boolean =>
      typeof ref === 'object' && ref !== null && (ref as ModelRef).siteId === siteId && (ref as ModelRef).modelName === modelName;
    for (const kind of ['text', 'image', 'video']) if (names(s.activeModels[kind])) delete s.activeModels[kind];
    if (names(s.lastTextModel)) delete s.lastTextModel;
    await config.save();
    await reload();
  }

  return {
    registry,
    secretStatus,
    ready,
    sites,
    errors,
    activeModels,
    init,
    reload,
    setInputValues,
    setEnabled,
    setActiveModel,
    setSiteOrder,
    setGenerationScope,
    installSource,
    clearSecret,
    deleteUserSite,
    saveCustomModels,
    addCustomModel,
    deleteCustomModel,
  };
});
