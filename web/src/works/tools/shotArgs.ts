// Recovers shot fields that a model packed into `voiceSuggestions`: either a
// whole JSON object of shot fields, or a text with field-name headings.
// Fields the shot already carries always win over the unpacked ones.
import { isPlainObject } from './context';

/** The shot fields a write may carry (besides epIndex). */
export const SHOT_FIELD_NAMES: readonly string[] = [
  'duration', 'content', 'gridPrompt', 'tailFrameDescription', 'shotType', 'cameraMovement', 'coreLock', 'scriptContent',
  'sceneNumber', 'location', 'characters', 'sceneProps', 'refIds', 'productId', 'firstFrame', 'spatialBlocking',
  'beatBlueprint', 'visualTone', 'voiceSuggestions', 'description', 'clearFields', 'pageStructure', 'readingOrder',
  'bubbles', 'pageNarrativeFunction', 'pageHook', 'pageSourceRanges',
];

const TEXT_LIST_FIELDS: readonly string[] = ['characters', 'sceneProps', 'refIds', 'beatBlueprint'];
// Fields whose values are structures: a heading section fills them only from JSON.
const JSON_FIELDS: readonly string[] = ['pageStructure', 'readingOrder', 'bubbles', 'pageSourceRanges'];
// Names a heading may carry: not the packed field itself, nor the clearing list.
const HEADING_FIELDS = SHOT_FIELD_NAMES.filter((f) => f !== 'voiceSuggestions' && f !== 'clearFields');

const lacks = (shot: Record<string, unknown>, key: string): boolean => {
  const v = shot[key];
  return v === undefined || v === null || (typeof v === 'string' && v.trim() === '') || (Array.isArray(v) && v.length === 0);
};

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** A heading section's value for its field, or undefined when it does not fit the field. */
function sectionValue(field: string, body: string): unknown {
  const text = body.trim();
  if (!text) return undefined;
  if (TEXT_LIST_FIELDS.includes(field)) {
    const list = parseJson(text);
    if (Array.isArray(list) && list.every((x) => typeof x === 'string')) return list.map((x) => x.trim()).filter(Boolean);
    if (field === 'beatBlueprint') {
      const numbered = text.split('\n').map((l) => /^\s*\d+\s*[.、)）:：]\s*(.+)$/.exec(l)?.[1]?.trim()).filter((x): x is string => !!x);
      if (numbered.length) return numbered;
    }
    return undefined;
  }
  if (JSON_FIELDS.includes(field)) return parseJson(text);
  return text;
}

/** Field-name headings of a text: lines made only of a field name, at the start or after a blank line. */
function headingsOf(lines: string[]): { line: number; field: string }[] {
  const out: { line: number; field: string }[] = [];
  lines.forEach((raw, i) => {
    const name = raw.trim().replace(/[:：]$/u, '').trim();
    if (!HEADING_FIELDS.includes(name)) return;
    if (i === 0 || lines[i - 1]!.trim() === '') out.push({ line: i, field: name });
  });
  return out;
}

/**
 * Unpacks `voiceSuggestions` in place. A JSON object holding shot fields
 * fills the missing fields and leaves only its own inner voiceSuggestions; a
 * text of at least two field headings (one of them a prompt, or the shot
 * already having a prompt) is split the same way, keeping the text before
 * the first heading.
 */
export function unpackVoiceSuggestions(shot: Record<string, unknown>): void {
  const packed = shot.voiceSuggestions;
  if (typeof packed !== 'string' || !packed.trim()) return;
  const setRest = (rest: unknown): void => {
    if (typeof rest === 'string' ? rest.trim() : rest !== undefined && rest !== null) shot.voiceSuggestions = typeof rest === 'string' ? rest.trim() : rest;
    else delete shot.voiceSuggestions;
  };

  const trimmed = packed.trim();
  if (trimmed.startsWith('{')) {
    const obj = parseJson(trimmed);
    if (isPlainObject(obj) && Object.keys(obj).some((k) => SHOT_FIELD_NAMES.includes(k))) {
      for (const [k, v] of Object.entries(obj)) {
        if (k === 'voiceSuggestions' || !SHOT_FIELD_NAMES.includes(k)) continue;
        if (lacks(shot, k) && v !== undefined && v !== null) shot[k] = v;
      }
      setRest(obj.voiceSuggestions);
      return;
    }
  }

  const lines = packed.replace(/\r\n?/g, '\n').split('\n');
  const heads = headingsOf(lines);
  if (heads.length < 2) return;
  const prompt = (f: string): boolean => f === 'gridPrompt' || f === 'content';
  if (!heads.some((h) => prompt(h.field)) && lacks(shot, 'gridPrompt') && lacks(shot, 'content')) return;
  heads.forEach((h, i) => {
    const end = i + 1 < heads.length ? heads[i + 1]!.line : lines.length;
    const value = sectionValue(h.field, lines.slice(h.line + 1, end).join('\n'));
    if (value !== undefined && lacks(shot, h.field)) shot[h.field] = value;
  });
  setRest(lines.slice(0, heads[0]!.line).join('\n'));
}
