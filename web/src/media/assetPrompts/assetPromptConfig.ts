// The rules of the asset prompt dialog as plain functions: the default
// template row of each asset type, the per-type choices kept in the asset
// generation scope, the list of the user's own templates, and the editor's
// checks, save and delete. The dialog applies their answers to the stores.
import {
  ASSET_TYPES,
  type AssetImageTemplate,
  type AssetType,
  TEMPLATE_FORMAT_GUIDE,
  buildUserTemplate,
  defaultTemplateId,
  removeUserTemplate,
  templateChoices,
  unrecognisedVariables,
  usedVariables,
} from '@/media/assetTemplates';
import { type Obj, isObject, trimmedText } from '@/shell/values';
import { TYPE_WORDS } from '@/works/assets/assetList';

export const TYPE_ROWS: ReadonlyArray<{ type: AssetType; label: string; description: string }> = [
  { type: 'character', label: TYPE_WORDS.character!, description: '四视图、立绘、定妆图和头像等角色资产样式。' },
  { type: 'scene', label: TYPE_WORDS.scene!, description: '场景概念图、空间结构、光源方向和背景参考。' },
  { type: 'prop', label: TYPE_WORDS.prop!, description: '道具设定图、结构角度、材质与关键细节。' },
];

export const NAME_MAX = 40;

/** Asset type → template id, as the asset scope's `assetImageTemplates` holds it. */
export type TemplateChoices = Record<string, string>;

/** The choices of an asset scope record; entries that are not texts are left out. */
export function scopeChoices(scope: unknown): TemplateChoices {
  const map = isObject(scope) ? scope.assetImageTemplates : undefined;
  const out: TemplateChoices = {};
  if (!isObject(map)) return out;
  for (const [type, id] of Object.entries(map)) if (trimmedText(id)) out[type] = trimmedText(id);
  return out;
}

/** The template options of a type, each value once. */
export function typeOptions(type: AssetType, userTemplates: readonly unknown[]): Array<{ v: string; t: string }> {
  const byValue = new Map<string, { v: string; t: string }>();
  for (const o of templateChoices(type, userTemplates as Partial<AssetImageTemplate>[])) if (!byValue.has(o.v)) byValue.set(o.v, o);
  return [...byValue.values()];
}

/** The template a type uses now: its choice, else the type's default. */
export function currentChoice(choices: TemplateChoices, type: AssetType): string {
  return choices[type] || defaultTemplateId(type);
}

/** The line under a type's select: the chosen user template's name, else the template id. */
export function choiceCaption(id: string, userTemplates: readonly unknown[]): string {
  const own = userTemplates.find((t) => isObject(t) && t.id === id) as Obj | undefined;
  return trimmedText(own?.name) || id;
}

/** The choices with the type set to `id`; an empty id removes the type's entry. */
export function withChoice(choices: TemplateChoices, type: string, id: string): TemplateChoices {
  const next = { ...choices };
  if (trimmedText(id)) next[type] = trimmedText(id);
  else delete next[type];
  return next;
}

/** The choices without the entries that name `id`. */
export function withoutTemplate(choices: TemplateChoices, id: string): TemplateChoices {
  return Object.fromEntries(Object.entries(choices).filter(([, v]) => v !== id));
}

export interface ListedTemplate {
  id: string;
  name: string;
  typeLabel: string;
  length: number;
}

/**
 * The user's templates the dialog lists: not built in, with a template text
 * and at least one known type. An entry without an id is left out too, as
 * nothing could edit, delete or choose it.
 */
export function listedTemplates(stored: readonly unknown[]): ListedTemplate[] {
  const out: ListedTemplate[] = [];
  for (const t of stored) {
    if (!isObject(t) || t.builtin === true || !trimmedText(t.id)) continue;
    const body = typeof t.promptTemplate === 'string' ? t.promptTemplate : '';
    const types = (Array.isArray(t.assetTypes) ? t.assetTypes : []).filter((x): x is AssetType => (ASSET_TYPES as readonly unknown[]).includes(x));
    if (!body.trim() || types.length === 0) continue;
    out.push({
      id: t.id as string,
      name: trimmedText(t.name) || '未命名',
      typeLabel: types.map((x) => TYPE_WORDS[x]).join('、'),
      length: Array.from(body).length,
    });
  }
  return out;
}

// ---- the editor ----

export interface TemplateDraft {
  name: string;
  assetType: AssetType;
  promptTemplate: string;
}

/** The draft of a stored template, for editing. */
export function draftOf(stored: readonly unknown[], id: string): TemplateDraft | null {
  const t = stored.find((x) => isObject(x) && x.id === id) as Obj | undefined;
  if (!t) return null;
  const type = (Array.isArray(t.assetTypes) ? t.assetTypes : []).find((x): x is AssetType => (ASSET_TYPES as readonly unknown[]).includes(x));
  return { name: trimmedText(t.name), assetType: type ?? 'character', promptTemplate: typeof t.promptTemplate === 'string' ? t.promptTemplate : '' };
}

/** The known variables a body uses and the names it holds that nothing fills. */
export function variableReport(body: string): { matched: string[]; unknown: string[] } {
  return { matched: usedVariables(body), unknown: unrecognisedVariables(body) };
}

export function canSaveDraft(draft: TemplateDraft): boolean {
  return draft.name.trim() !== '' && draft.promptTemplate.trim() !== '' && unrecognisedVariables(draft.promptTemplate).length === 0;
}

export function newTemplateId(type: AssetType, now: number): string {
  return `custom-${type}-${now.toString(36)}`;
}

export type SaveOutcome =
  /** The template was built: the list to store and the choices with it chosen for its type. */
  | { ok: true; template: AssetImageTemplate; templates: unknown[]; choices: TemplateChoices; updated: boolean }
  /** The template rules refused it; `error` is the text to show. */
  | { ok: false; error: string };

/**
 * Builds the draft into a template (the edited one's id, else a new one),
 * replaces or appends it in the stored list and chooses it for its type.
 * A choice of another type that named it goes, as the template no longer
 * serves that type.
 */
export function saveDraft(draft: TemplateDraft, editingId: string, stored: readonly unknown[], choices: TemplateChoices, now: number): SaveOutcome {
  const id = editingId || newTemplateId(draft.assetType, now);
  const others = stored.filter((t) => !(isObject(t) && t.id === id)) as Partial<AssetImageTemplate>[];
  let template: AssetImageTemplate;
  try {
    template = buildUserTemplate({ id, name: draft.name, assetType: draft.assetType, promptTemplate: draft.promptTemplate }, others);
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
  const updated = stored.some((t) => isObject(t) && t.id === id);
  const templates = updated ? stored.map((t) => (isObject(t) && t.id === id ? template : t)) : [...stored, template];
  return { ok: true, template, templates, choices: withChoice(withoutTemplate(choices, id), draft.assetType, id), updated };
}

/** The stored list and the choices once the template `id` is deleted. */
export function deleteTemplate(id: string, stored: readonly unknown[], choices: TemplateChoices): { templates: unknown[]; choices: TemplateChoices } {
  return { templates: removeUserTemplate(id, stored as Array<{ id?: string }>), choices: withoutTemplate(choices, id) };
}

const GUIDE_WISH_LINE = '（在这里写你想要的出图效果）';

/**
 * The body field's text when the guide cannot reach the clipboard: the guide,
 * with what the field held put in as the user's wishes so that nothing typed
 * is lost.
 */
export function guideInBody(current: string): string {
  const mine = current.trim();
  return mine ? TEMPLATE_FORMAT_GUIDE.replace(GUIDE_WISH_LINE, mine) : TEMPLATE_FORMAT_GUIDE;
}

/** The configuration patch of the asset prompt affixes, trimmed; null when nothing changed. */
export function affixPatch(
  stored: { assetPromptPrefix: string; assetPromptSuffix: string },
  prefix: string,
  suffix: string,
): { assetPromptPrefix: string; assetPromptSuffix: string } | null {
  const next = { assetPromptPrefix: prefix.trim(), assetPromptSuffix: suffix.trim() };
  return next.assetPromptPrefix === stored.assetPromptPrefix && next.assetPromptSuffix === stored.assetPromptSuffix ? null : next;
}
