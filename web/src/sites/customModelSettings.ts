// A site's custom models in the API settings: the models a site offers with
// the user's own merged in, adding, replacing and dropping one, and which
// sites start switched on.
import { type CustomModel, normalizeCustomModels } from '@/shell/customModels';

/** Sites that start switched on when the user has not chosen. */
export function isDefaultEnabledSite(siteId: string): boolean {
  return siteId === 'oiovideo';
}

/** The models a site offers: the manifest's, each custom model replacing its namesake or appended. */
export function mergeCustomModels<M extends { modelName?: unknown }>(models: readonly M[], custom: unknown): Array<M | CustomModel> {
  const valid = normalizeCustomModels(custom);
  const out: Array<M | CustomModel> = [...models];
  for (const model of valid) {
    const at = out.findIndex((m) => m.modelName === model.modelName);
    if (at >= 0) out[at] = { ...model };
    else out.push({ ...model });
  }
  return out;
}

interface SectionLike {
  sites: Record<string, { enabled: boolean; publicInputValues: Record<string, string>; keyCompatibility?: { enabled: boolean }; customModels?: CustomModel[] }>;
}

/** New settings with the model added (or, when editing, replacing `editing`); the input stays unchanged. */
export function putCustomModel<S extends SectionLike>(section: S, siteId: string, record: unknown, editing?: string): S {
  const current = section.sites[siteId] ?? { enabled: isDefaultEnabledSite(siteId), publicInputValues: {} };
  let list = normalizeCustomModels(current.customModels);
  const [model] = normalizeCustomModels([record]);
  if (!model) throw new Error('自定义模型字段不完整');
  if (editing !== undefined) list = list.filter((m) => m.modelName !== editing);
  if (list.some((m) => m.modelName === model.modelName)) throw new Error(`模型 ID 已存在：${model.modelName}`);
  list = [...list.filter((m) => m.modelName !== model.modelName), model];
  return { ...section, sites: { ...section.sites, [siteId]: { ...current, customModels: list } } };
}

/** New settings without the custom model of that id; settings without custom models stay as they are. */
export function dropCustomModel<S extends SectionLike>(section: S, siteId: string, modelName: string): S {
  const current = section.sites[siteId];
  if (!current?.customModels) return section;
  const list = normalizeCustomModels(current.customModels).filter((m) => m.modelName !== modelName);
  return { ...section, sites: { ...section.sites, [siteId]: { ...current, customModels: list } } };
}
