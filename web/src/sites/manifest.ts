// The export check of an API site: the shape of its exports and of its
// manifest `vendor`. Every rule is one row (path, code, message, test) and
// the check walks the rows in order, collecting every finding.
import { type Obj, isObject } from '@/shell/values';

export interface SiteIssue {
  path: string;
  code: string;
  message: string;
  line?: number;
  column?: number;
}

export type ExportCheck = { ok: true; value: Obj } | { ok: false; issues: SiteIssue[] };

const SITE_ID = /^[a-z][a-z0-9-]{1,63}$/;

/** The site id grammar: a lower-case letter, then 1 to 63 lower-case letters, digits or "-". */
export function isSiteId(value: unknown): value is string {
  return typeof value === 'string' && SITE_ID.test(value);
}

// A rule's test answers true (one finding at the row's path), false, or the
// list of fills for the row's "{}" (one finding per fill).
type Test<T> = (value: T) => boolean | string[];
type Row<T> = readonly [path: string, code: string, message: string, test: Test<T>];

const text = (v: unknown): v is string => typeof v === 'string';
const absentOr = (v: unknown, ok: (v: unknown) => boolean): boolean => v === undefined || ok(v);
const isFn = (v: unknown): boolean => typeof v === 'function';
const posInt = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v > 0;
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const isPlain = (v: unknown): v is Obj => {
  if (!isObject(v)) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};
const indexesWhere = (items: unknown[], bad: (v: unknown, i: number) => boolean): string[] =>
  items.flatMap((v, i) => (bad(v, i) ? [String(i)] : []));

function isHttpUrl(v: string): boolean {
  try {
    const u = new URL(v);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

const VERSION =
  /^\d+\.\d+(?:\.\d+)?(?:-[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?(?:\+[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?$/;
const INPUT_KEY = /^[A-Za-z][A-Za-z0-9_.-]{0,127}$/;
const INPUT_TYPES = ['text', 'password', 'url', 'segmented'];
const MODEL_TYPES = ['text', 'image', 'video'];
const THINKING_FORMATS = ['openai', 'deepseek', 'qwen', 'chat-template'];
const THINKING_LEVELS = ['minimal', 'low', 'medium', 'high', 'xhigh', 'max', 'ultra'];
const IMAGE_MODES = ['text', 'singleImage', 'multiReference'];
const VIDEO_MODES = ['text', 'singleImage', 'startFrameOptional', 'endFrameOptional', 'startEndRequired'];
const QUOTA = /^(?:image|video|audio)Reference:[1-9]\d*$/;
const STRING_WHEN_PRESENT = 'Expected a string when the field is present.';

/** Ids of `supersedes` entries that fail a test, lower-cased. */
function supersedeFaults(m: Obj, fault: (id: string, i: number, all: string[]) => boolean): string[] {
  if (!Array.isArray(m.supersedes) || !m.supersedes.every(text)) return [];
  const ids = (m.supersedes as string[]).map((s) => s.toLowerCase());
  return indexesWhere(ids, (id, i) => fault(id as string, i, ids));
}

function passwordKeys(m: Obj): string[] {
  return list(m.inputs).filter((i): i is Obj => isObject(i) && i.type === 'password' && text(i.key)).map((i) => i.key as string);
}

function websiteEntryFaults(m: Obj): boolean {
  const w = m.websiteByInput;
  if (!isPlain(w) || !text(w.key) || !isPlain(w.values)) return false;
  return Object.entries(w.values).some(([k, v]) => k === '' || !text(v));
}

const MANIFEST_ROWS = (storageId: string | undefined): Array<Row<Obj>> => [
  ['vendor.id', 'invalid_site_id', 'Vendor id must be 2-64 letters, digits, or hyphens and start with a letter (case-insensitive).', (m) => !isSiteId(m.id)],
  ['vendor.id', 'storage_id_mismatch', 'Vendor id must match the final storage id.', (m) => storageId !== undefined && (!text(m.id) || m.id.toLowerCase() !== storageId.toLowerCase())],
  ['vendor.version', 'invalid_version', 'Version must contain at least numeric major.minor.', (m) => !text(m.version) || !VERSION.test(m.version)],
  ['vendor.name', 'invalid_type', 'Vendor name must be a string.', (m) => !text(m.name)],
  ['vendor.author', 'invalid_type', 'Vendor author must be a string.', (m) => !text(m.author)],
  ['vendor.description', 'invalid_type', STRING_WHEN_PRESENT, (m) => !absentOr(m.description, text)],
  ['vendor.website', 'invalid_type', 'Website must be an HTTP(S) URL or false.', (m) => !absentOr(m.website, (v) => v === false || text(v))],
  ['vendor.website', 'invalid_url', 'Website must be an absolute HTTP(S) URL.', (m) => text(m.website) && !isHttpUrl(m.website)],
  ['vendor.websiteByInput', 'invalid_type', 'websiteByInput requires key and values.', (m) => !absentOr(m.websiteByInput, (w) => isPlain(w) && text(w.key) && isPlain(w.values))],
  ['vendor.websiteByInput.values', 'invalid_value', 'websiteByInput values must map non-empty keys to URLs.', websiteEntryFaults],
  ['vendor.websiteByInput.values.{}', 'invalid_url', 'Website must be an absolute HTTP(S) URL.', (m) => {
    const w = m.websiteByInput;
    if (!isPlain(w) || !text(w.key) || !isPlain(w.values)) return [];
    return Object.entries(w.values).filter(([k, v]) => k !== '' && text(v) && !isHttpUrl(v)).map(([k]) => k);
  }],
  ['vendor.supersedes', 'invalid_type', 'supersedes must be an array of site ids.', (m) => !absentOr(m.supersedes, (s) => Array.isArray(s) && s.every(text))],
  ['vendor.supersedes[{}]', 'invalid_site_id', 'Superseded id must use the site id grammar.', (m) => supersedeFaults(m, (id) => !isSiteId(id))],
  ['vendor.supersedes[{}]', 'self_reference', 'A site cannot supersede itself.', (m) => supersedeFaults(m, (id) => text(m.id) && id === m.id.toLowerCase())],
  ['vendor.supersedes[{}]', 'duplicate', 'Superseded ids must be unique.', (m) => supersedeFaults(m, (id, i, all) => all.indexOf(id) !== i)],
  ['vendor.icon', 'invalid_type', STRING_WHEN_PRESENT, (m) => !absentOr(m.icon, text)],
  ['vendor.inputs', 'invalid_type', 'Vendor inputs must be an array.', (m) => !Array.isArray(m.inputs)],
  ['vendor.inputValues', 'invalid_type', 'inputValues must be a plain object.', (m) => !isPlain(m.inputValues)],
  ['vendor.inputValues.{}', 'invalid_type', 'inputValues values must be strings.', (m) => (isPlain(m.inputValues) ? Object.entries(m.inputValues).filter(([, v]) => !text(v)).map(([k]) => k) : [])],
  ['vendor.inputValues.{}', 'invalid_value', 'Password input defaults must be empty.', (m) => {
    if (!Array.isArray(m.inputs) || !isPlain(m.inputValues)) return [];
    const values = m.inputValues;
    return passwordKeys(m).filter((k) => values[k] !== '');
  }],
  ['vendor.models', 'required_non_empty_array', 'Vendor models must be a non-empty array.', (m) => !Array.isArray(m.models) || m.models.length === 0],
];

// Rows of one input record; paths continue "vendor.inputs[i]".
const INPUT_ROWS = (keys: unknown[], i: number): Array<Row<Obj>> => [
  ['.key', 'invalid_type', 'Input key must be a string.', (x) => !text(x.key)],
  ['.key', 'invalid_value', 'Input key must use the public ASCII key grammar and cannot use host-reserved names.', (x) => text(x.key) && (!INPUT_KEY.test(x.key) || x.key.startsWith('__'))],
  ['.key', 'duplicate', 'Input keys must be unique.', (x) => text(x.key) && keys.indexOf(x.key) !== i],
  ['.label', 'invalid_type', 'Input label must be a string.', (x) => !text(x.label)],
  ['.type', 'invalid_value', 'Input type is unsupported.', (x) => !INPUT_TYPES.includes(x.type as string)],
  ['.required', 'invalid_type', 'Input required must be a boolean.', (x) => typeof x.required !== 'boolean'],
  ['.placeholder', 'invalid_type', STRING_WHEN_PRESENT, (x) => !absentOr(x.placeholder, text)],
  ['.options', 'invalid_value', 'Segmented input requires at least two options.', (x) => x.type === 'segmented' && (!Array.isArray(x.options) || x.options.length < 2)],
  ['.options[{}]', 'invalid_value', 'Segmented option requires non-empty label and value strings.', (x) => (x.type === 'segmented' && Array.isArray(x.options) && x.options.length >= 2 ? indexesWhere(x.options, (o) => !isObject(o) || !text(o.label) || !text(o.value) || o.value === '') : [])],
  ['.options[{}].value', 'duplicate', 'Segmented option values must be unique.', (x) => {
    if (x.type !== 'segmented' || !Array.isArray(x.options) || x.options.length < 2) return [];
    const values: unknown[] = x.options.map((o: unknown) => (isObject(o) && text(o.value) && o.value !== '' ? (o.value as string) : undefined));
    return indexesWhere(values, (v, j) => v !== undefined && values.indexOf(v) !== j);
  }],
  ['.options', 'invalid_value', 'Only segmented inputs may declare options.', (x) => x.type !== 'segmented' && x.options !== undefined],
];

const COMMON_MODEL_ROWS = (pairs: string[], i: number): Array<Row<Obj>> => [
  ['.name', 'invalid_type', 'Model name must be a string.', (x) => !text(x.name)],
  ['.modelName', 'invalid_type', 'modelName must be a string.', (x) => !text(x.modelName)],
  ['.modelName', 'duplicate', 'Model type and modelName must be unique.', (x) => text(x.modelName) && MODEL_TYPES.includes(x.type as string) && pairs.indexOf(`${x.type}\n${x.modelName}`) !== i],
  ['.type', 'invalid_value', 'Model type is unsupported.', (x) => !MODEL_TYPES.includes(x.type as string)],
  ['.category', 'invalid_type', STRING_WHEN_PRESENT, (x) => !absentOr(x.category, text)],
];

const thinking = (x: Obj): Obj | null => (isObject(x.thinking) ? x.thinking : null);
const levelsOk = (t: Obj): t is Obj & { levels: unknown[] } => Array.isArray(t.levels) && t.levels.length > 0;
const kwargs = (x: Obj): Obj | null => {
  const t = thinking(x);
  return t && isObject(t.chatTemplateKwargs) ? t.chatTemplateKwargs : null;
};
const varEntries = (x: Obj): Array<[string, Obj]> =>
  Object.entries(kwargs(x) ?? {}).filter((e): e is [string, Obj] => e[0].trim() !== '' && isObject(e[1]));

const TEXT_MODEL_ROWS: Array<Row<Obj>> = [
  ['.think', 'invalid_type', 'Text model think must be a boolean.', (x) => typeof x.think !== 'boolean'],
  ['.input', 'invalid_type', 'Text model input must be an array.', (x) => !absentOr(x.input, Array.isArray)],
  ['.input[{}]', 'invalid_value', 'Text model input must be text or image.', (x) => indexesWhere(list(x.input), (v) => v !== 'text' && v !== 'image')],
  ['.input', 'invalid_value', 'Text model input must include text.', (x) => Array.isArray(x.input) && !x.input.includes('text')],
  ['.limits', 'invalid_type', 'Text model limits must be an object.', (x) => !absentOr(x.limits, isObject)],
  ['.limits.contextWindow', 'invalid_value', 'Text model limits.contextWindow must be a positive integer.', (x) => isObject(x.limits) && !posInt(x.limits.contextWindow)],
  ['.limits.maxOutputTokens', 'invalid_value', 'Text model limits.maxOutputTokens must be a positive integer.', (x) => isObject(x.limits) && x.limits.maxOutputTokens !== undefined && !posInt(x.limits.maxOutputTokens)],
  ['.limits.maxOutputTokens', 'invalid_value', 'Text model limits.maxOutputTokens must be smaller than contextWindow.', (x) => isObject(x.limits) && posInt(x.limits.maxOutputTokens) && posInt(x.limits.contextWindow) && x.limits.maxOutputTokens >= x.limits.contextWindow],
  ['.thinking', 'invalid_type', 'Text model thinking must be an object.', (x) => !absentOr(x.thinking, isObject)],
  ['.thinking.requestFormat', 'invalid_value', 'Thinking requestFormat must be openai, deepseek, qwen, or chat-template.', (x) => !!thinking(x) && !absentOr(thinking(x)!.requestFormat, (v) => THINKING_FORMATS.includes(v as string))],
  ['.thinking.chatTemplateKwargs', 'invalid_type', 'Thinking chatTemplateKwargs must be an object.', (x) => !!thinking(x) && !absentOr(thinking(x)!.chatTemplateKwargs, isObject)],
  ['.thinking.chatTemplateKwargs.{}', 'invalid_key', 'Thinking chatTemplateKwargs keys must be non-empty.', (x) => Object.keys(kwargs(x) ?? {}).filter((k) => k.trim() === '')],
  ['.thinking.chatTemplateKwargs.{}', 'invalid_type', 'Thinking chatTemplateKwargs value is unsupported.', (x) =>
    Object.entries(kwargs(x) ?? {})
      .filter(([k, v]) => k.trim() !== '' && !(v === null || ['string', 'number', 'boolean'].includes(typeof v) || isObject(v)))
      .map(([k]) => k)],
  ['.thinking.chatTemplateKwargs.{}.$var', 'invalid_value', 'Thinking chatTemplateKwargs $var must be thinking.enabled or thinking.effort.', (x) => varEntries(x).filter(([, v]) => v.$var !== 'thinking.enabled' && v.$var !== 'thinking.effort').map(([k]) => k)],
  ['.thinking.chatTemplateKwargs.{}.omitWhenOff', 'invalid_type', 'Thinking chatTemplateKwargs omitWhenOff must be a boolean.', (x) => varEntries(x).filter(([, v]) => !absentOr(v.omitWhenOff, (b) => typeof b === 'boolean')).map(([k]) => k)],
  ['.thinking.levels', 'required_non_empty_array', 'Thinking levels must be a non-empty array.', (x) => !!thinking(x) && !levelsOk(thinking(x)!)],
  ['.thinking.levels[{}]', 'invalid_value', 'Thinking level is unsupported.', (x) => indexesWhere(list(thinking(x)?.levels), (v) => !THINKING_LEVELS.includes(v as string))],
  ['.thinking.levels[{}]', 'duplicate', 'Thinking levels must be unique.', (x) => {
    const levels = list(thinking(x)?.levels);
    return indexesWhere(levels, (v, j) => THINKING_LEVELS.includes(v as string) && levels.indexOf(v) !== j);
  }],
  ['.thinking.defaultLevel', 'invalid_value', 'Thinking defaultLevel must be off or one of the declared levels.', (x) => {
    const t = thinking(x);
    return !!t && levelsOk(t) && !absentOr(t.defaultLevel, (v) => v === 'off' || t.levels.includes(v));
  }],
  ['.thinking.effortMap', 'invalid_type', 'Thinking effortMap must be an object.', (x) => {
    const t = thinking(x);
    return !!t && levelsOk(t) && !absentOr(t.effortMap, isObject);
  }],
  ['.thinking.effortMap.{}', 'invalid_key', 'Thinking effortMap keys must be declared levels.', (x) => {
    const t = thinking(x);
    if (!t || !levelsOk(t) || !isObject(t.effortMap)) return [];
    return Object.keys(t.effortMap).filter((k) => !t.levels.includes(k));
  }],
  ['.thinking.effortMap.{}', 'invalid_type', 'Thinking effortMap values must be non-empty strings.', (x) => {
    const t = thinking(x);
    if (!t || !levelsOk(t) || !isObject(t.effortMap)) return [];
    return Object.entries(t.effortMap).filter(([k, v]) => t.levels.includes(k) && !nonBlank(v)).map(([k]) => k);
  }],
];

const IMAGE_MODEL_ROWS: Array<Row<Obj>> = [
  ['.mode', 'invalid_image_mode', 'Image mode contains an unsupported value.', (x) => !Array.isArray(x.mode) || !x.mode.every((m) => IMAGE_MODES.includes(m as string))],
  ['.sizes', 'invalid_value', 'Image sizes must only contain 1K, 2K, 3K, or 4K.', (x) => !absentOr(x.sizes, (s) => Array.isArray(s) && s.every((v) => ['1K', '2K', '3K', '4K'].includes(v as string)))],
  ['.aspectRatios', 'invalid_type', 'Image aspectRatios must be an array of strings.', (x) => !absentOr(x.aspectRatios, (s) => Array.isArray(s) && s.every(text))],
  ['.maxReferenceImages', 'invalid_reference_limit', 'maxReferenceImages must be a positive integer.', (x) => !absentOr(x.maxReferenceImages, posInt)],
  ['.associationSkills', 'invalid_type', STRING_WHEN_PRESENT, (x) => !absentOr(x.associationSkills, text)],
];

const videoModeOk = (m: unknown): boolean =>
  VIDEO_MODES.includes(m as string) || (Array.isArray(m) && m.length > 0 && m.every((q) => text(q) && QUOTA.test(q)));
const durationMap = (x: Obj): unknown[] => (Array.isArray(x.durationResolutionMap) ? x.durationResolutionMap : []);

const VIDEO_MODEL_ROWS: Array<Row<Obj>> = [
  ['.mode', 'invalid_video_mode', 'Video mode contains an unsupported value.', (x) => !Array.isArray(x.mode) || !x.mode.every(videoModeOk)],
  ['.audio', 'invalid_value', 'Video audio must be optional, true, or false.', (x) => x.audio !== 'optional' && typeof x.audio !== 'boolean'],
  ['.maxConcurrentGenerations', 'invalid_concurrency_limit', 'Video maxConcurrentGenerations must be a positive integer.', (x) => !absentOr(x.maxConcurrentGenerations, posInt)],
  ['.associationSkills', 'invalid_type', STRING_WHEN_PRESENT, (x) => !absentOr(x.associationSkills, text)],
  ['.requireTimelineToShot', 'invalid_type', 'Video requireTimelineToShot must be a boolean.', (x) => !absentOr(x.requireTimelineToShot, (v) => typeof v === 'boolean')],
  ['.durationResolutionMap', 'required_non_empty_array', 'Video durationResolutionMap must be a non-empty array.', (x) => durationMap(x).length === 0],
  ['.durationResolutionMap[{}]', 'invalid_type', 'Duration/resolution entry must be an object.', (x) => indexesWhere(durationMap(x), (e) => !isObject(e))],
  ['.durationResolutionMap[{}].duration', 'invalid_duration', 'Duration must be a non-empty array of positive integers.', (x) => indexesWhere(durationMap(x), (e) => isObject(e) && !(Array.isArray(e.duration) && e.duration.length > 0 && e.duration.every(posInt)))],
  ['.durationResolutionMap[{}].resolution', 'invalid_resolution', 'Resolution must be a non-empty array of non-empty strings.', (x) => indexesWhere(durationMap(x), (e) => isObject(e) && !(Array.isArray(e.resolution) && e.resolution.length > 0 && e.resolution.every(nonBlank)))],
];

const KIND_ROWS: Record<string, Array<Row<Obj>>> = { text: TEXT_MODEL_ROWS, image: IMAGE_MODEL_ROWS, video: VIDEO_MODEL_ROWS };

const EXPORT_ROWS: Array<Row<Obj>> = [
  ...(['textRequest', 'imageRequest', 'videoRequest'] as const).map(
    (name): Row<Obj> => [`exports.${name}`, 'required_function', `${name} must be exported as a function.`, (e) => !isFn(e[name])],
  ),
  ...(['checkForUpdates', 'updateVendor', 'queryImage', 'queryVideo'] as const).map(
    (name): Row<Obj> => [`exports.${name}`, 'optional_function', `${name} must be a function when exported.`, (e) => !absentOr(e[name], isFn)],
  ),
];

function applyRows<T>(rows: Array<Row<T>>, value: T, prefix: string, out: SiteIssue[]): void {
  for (const [path, code, message, test] of rows) {
    const result = test(value);
    if (result === true) out.push({ path: prefix + path, code, message });
    else if (Array.isArray(result)) for (const fill of result) out.push({ path: prefix + path.replace('{}', fill), code, message });
  }
}

function checkManifest(m: Obj, storageId: string | undefined, out: SiteIssue[]): void {
  if (text(m.id)) m.id = m.id.toLowerCase();
  const rows = MANIFEST_ROWS(storageId);
  // The per-record tables follow the row that names their list.
  const at = (path: string): number => rows.findIndex((r) => r[0] === path);
  applyRows(rows.slice(0, at('vendor.inputValues')), m, '', out);
  const inputs = list(m.inputs);
  const keys = inputs.map((x) => (isObject(x) ? x.key : undefined));
  inputs.forEach((x, i) => {
    if (isObject(x)) applyRows(INPUT_ROWS(keys, i), x, `vendor.inputs[${i}]`, out);
    else out.push({ path: `vendor.inputs[${i}]`, code: 'invalid_type', message: 'Input must be an object.' });
  });
  applyRows(rows.slice(at('vendor.inputValues')), m, '', out);
  const models = list(m.models);
  const pairs = models.map((x) => (isObject(x) ? `${x.type}\n${x.modelName}` : ''));
  models.forEach((x, i) => {
    const prefix = `vendor.models[${i}]`;
    if (!isObject(x)) {
      out.push({ path: prefix, code: 'invalid_type', message: 'Model must be an object.' });
      return;
    }
    applyRows(COMMON_MODEL_ROWS(pairs, i), x, prefix, out);
    const kind = KIND_ROWS[x.type as string];
    if (kind) applyRows(kind, x, prefix, out);
  });
}

/**
 * Checks a site's exports and manifest. The only change it makes: a text
 * `vendor.id` is lower-cased in place.
 */
export function validateSiteExports(exports: unknown, options: { storageId?: string } = {}): ExportCheck {
  if (!isObject(exports)) {
    return { ok: false, issues: [{ path: 'exports', code: 'invalid_type', message: 'Site exports must be an object.' }] };
  }
  const issues: SiteIssue[] = [];
  const vendor = exports.vendor;
  if (!isObject(vendor)) {
    issues.push({ path: 'exports.vendor', code: vendor === undefined ? 'required' : 'invalid_type', message: 'A vendor object export is required.' });
  } else {
    checkManifest(vendor, options.storageId, issues);
  }
  applyRows(EXPORT_ROWS, exports, '', issues);
  return issues.length ? { ok: false, issues } : { ok: true, value: exports };
}
