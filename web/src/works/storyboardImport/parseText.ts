// The forgiving storyboard reader: tables (Markdown, TSV, CSV, workbook rows)
// and the three text layouts (separator blocks, headings, one line per shot),
// the automatic layout choice and the section clean-up.
import { FIELD_NAMES, PROMPT_END_LABELS, dialogueLabel, matchHeader, normalizeHeader, type ShotField } from './headers';
import { GUIDE_NOTES } from './formatGuide';

export type ImportLayout = 'table' | 'block' | 'heading' | 'line';

export const LAYOUT_NAMES: Record<ImportLayout, string> = {
  table: '标准分镜表（Excel / Markdown）',
  block: '分隔线格式（---）',
  heading: '标题格式（分镜1 / 镜头1 / 第1镜）',
  line: '逐行格式（一行一镜）',
};

export const DETECTED_NAMES = { table: '表格', block: '分隔线', heading: '标题', line: '逐行', lineFallback: '逐行（标题未识别）' } as const;

export const MAX_SHOTS_PER_SECTION = 500;

export type ShotFields = Partial<Record<Exclude<ShotField, 'index'>, string>>;

export interface ParsedShot {
  /** The shot number; 0 when unknown. */
  epIndex: number;
  fields: ShotFields;
  warnings: string[];
  raw: string;
  /** Source line (tables) or ordinal (blocks). */
  source: number;
  /** Spoken lines read from a dialogue column or label, kept in the video prompt by the clean-up. */
  dialogue?: { label: '台词' | '旁白'; text: string }[];
}

export interface ImportSection {
  name: string;
  shots: ParsedShot[];
  warnings: string[];
}

/** Normalises a duration: "m:ss" and plain seconds become "<n>秒"; anything else stays. */
export function normalizeDuration(text: string): string {
  const t = String(text ?? '').trim();
  const clock = /^(\d{1,2}):(\d{1,2})$/.exec(t);
  if (clock) {
    const total = Number(clock[1]) * 60 + Number(clock[2]);
    return total > 0 ? `${total}秒` : t;
  }
  const num = /^(\d+(?:\.\d+)?)\s*(s|秒|sec|secs|second|seconds)?$/i.exec(t);
  if (num) {
    const value = Math.round(Number(num[1]) * 10) / 10;
    return value > 0 ? `${value}秒` : t;
  }
  return t;
}

const digitsOf = (text: string): number => {
  const m = /\d+/.exec(String(text ?? ''));
  return m ? Number(m[0]) : 0;
};

// ---- tables -------------------------------------------------------------

/** Splits one CSV line (double quotes with "" inside). */
function splitCsvLine(line: string): string[] {
  const cells: string[] = [];
  let cur = '';
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (quoted) {
      if (ch === '"' && line[i + 1] === '"') {
        cur += '"';
        i++;
      } else if (ch === '"') quoted = false;
      else cur += ch;
    } else if (ch === '"') quoted = true;
    else if (ch === ',') {
      cells.push(cur);
      cur = '';
    } else cur += ch;
  }
  cells.push(cur);
  return cells;
}

function splitMarkdownRow(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

/** Reads a text as table rows (Markdown, TSV or CSV), or null when it is not one. */
export function textTableRows(text: string): string[][] | null {
  const lines = text.split('\n');
  while (lines.length && !lines[0]!.trim()) lines.shift();
  if (lines.length < 2) return null;
  const first = lines[0]!;
  if (first.includes('|') && /^\|?\s*:?\s*-{2,}/.test(lines[1]!.trim())) {
    return lines.slice(2).filter((l) => l.includes('|')).reduce<string[][]>((rows, l) => (rows.push(splitMarkdownRow(l)), rows), [splitMarkdownRow(first)]);
  }
  const nonBlank = lines.filter((l) => l.trim());
  if (first.includes('\t')) return nonBlank.map((l) => l.split('\t'));
  if (first.includes(',')) {
    const rows = nonBlank.map(splitCsvLine);
    const width = rows[0]!.length;
    if (width < 2 || rows.some((r) => r.length !== width)) return null;
    return rows;
  }
  return null;
}

/** Turns table rows into shots; null when no header row is found in the first six rows. */
export function tableShots(rowsIn: string[][], section: string): { shots: ParsedShot[]; warnings: string[] } | null {
  const rows = rowsIn.map((r) => r.map((c) => String(c ?? '').trim())).filter((r) => r.some((c) => c));
  if (rows.length < 2) return null;
  let headerAt = -1;
  let columns: (ShotField | null)[] = [];
  for (let i = 0; i < Math.min(6, rows.length); i++) {
    const mapped = rows[i]!.map((c) => matchHeader(c));
    if (mapped.some((f) => f === 'gridPrompt' || f === 'content')) {
      headerAt = i;
      columns = mapped;
      break;
    }
  }
  if (headerAt < 0) return null;
  const header = rows[headerAt]!;
  const shots: ParsedShot[] = [];
  const warnings: string[] = [];
  // Columns without a field are not imported; the rows that had text there say so.
  const unmapped = new Map<number, number>();
  for (let r = headerAt + 1; r < rows.length; r++) {
    const row = rows[r]!;
    const n = r + 1;
    const fields: ShotFields = {};
    const shotWarnings: string[] = [];
    let dialogue: ParsedShot['dialogue'];
    let number = 0;
    const seen = new Set<ShotField>();
    columns.forEach((field, c) => {
      const cell = row[c] ?? '';
      if (!field) {
        if (cell) {
          unmapped.set(c, (unmapped.get(c) ?? 0) + 1);
          shotWarnings.push(`${columnName(header, c)}没有对应字段，未导入`);
        }
        return;
      }
      if (seen.has(field)) {
        if (cell) warnings.push(`${section} 第 ${n} 行：字段「${FIELD_NAMES[field]}」有多列，只取第一列`);
        return;
      }
      seen.add(field);
      if (!cell) return;
      if (field === 'index') {
        const d = digitsOf(cell);
        if (d > 0) number = d;
        return;
      }
      fields[field] = field === 'duration' ? normalizeDuration(cell) : cell;
      const label = field === 'voiceSuggestions' ? dialogueLabel(header[c] ?? '') : null;
      if (label) dialogue = [{ label, text: cell }];
    });
    // Cells beyond the header's width (a row of a Markdown table with more bars) are not imported either.
    for (let c = columns.length; c < row.length; c++) {
      if (!row[c]) continue;
      unmapped.set(c, (unmapped.get(c) ?? 0) + 1);
      shotWarnings.push(`${columnName(header, c)}没有对应字段，未导入`);
    }
    if (!fields.gridPrompt && !fields.content) {
      warnings.push(`${section} 第 ${n} 行没有分镜图/视频提示词，已跳过`);
      continue;
    }
    shots.push({ epIndex: number, fields, warnings: shotWarnings, raw: row.join('\t'), source: n, ...(dialogue ? { dialogue } : {}) });
  }
  for (const [c, count] of unmapped) warnings.push(`${columnName(header, c)}没有对应字段，${count} 行的内容未导入`);
  const stored: string[] = [];
  columns.forEach((field, c) => {
    if (!field || SHOWN_FIELDS.has(field) || !header[c] || columns.indexOf(field) !== c) return;
    const spoken = field === 'voiceSuggestions' ? dialogueLabel(header[c]) : null;
    if (spoken) warnings.push(`「${header[c]}」列存入声音建议，并以「${spoken}：…」行写入视频提示词末尾`);
    else stored.push(`「${header[c]}」→ ${FIELD_NAMES[field]}`);
  });
  if (stored.length) warnings.push(`这些列存入镜头资料，不写入提示词：${stored.join('，')}`);
  return { shots, warnings };
}

// A column by its header, or by its place when the header cell is empty.
const columnName = (header: string[], c: number): string => (header[c] ? `「${header[c]}」列` : `第 ${c + 1} 列`);

// Fields the proof shows in its own columns; the others are named in a note.
const SHOWN_FIELDS = new Set<ShotField>(['index', 'gridPrompt', 'content', 'duration']);

// ---- text blocks --------------------------------------------------------

const HEADING_DEFAULT = /^(?:(?:分镜|镜头)\s*(\d+)|第\s*(\d+)\s*镜|shot\s*(\d+))(?:[\s：:.、\-—]+(.*))?$/i;

/** A heading line gives its number and title, else null. */
export function matchHeading(line: string, word = '分镜'): { number: number; title: string } | null {
  const t = line.trim().replace(/^#+\s*/, '');
  let m: RegExpExecArray | null;
  if (!word || ['分镜', '镜头', '第', 'shot'].includes(word.toLowerCase())) {
    m = HEADING_DEFAULT.exec(t);
    if (!m) return null;
    const number = Number(m[1] ?? m[2] ?? m[3]);
    return number > 0 ? { number, title: (m[4] ?? '').trim() } : null;
  }
  const escaped = word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  m = new RegExp(`^${escaped}\\s*(\\d+)(?:[\\s：:.、\\-—]+(.*))?$`, 'i').exec(t);
  if (!m) return null;
  const number = Number(m[1]);
  return number > 0 ? { number, title: (m[2] ?? '').trim() } : null;
}

/** Three or more of - = * _ (blanks allowed), or three or more # alone. */
export function isSeparatorLine(line: string): boolean {
  const t = line.trim();
  return /^(?:[-=*_]\s*){3,}$/.test(t) || /^#{3,}$/.test(t);
}

const LABEL_LINE = /^([^：:]{1,20})[：:](.*)$/;

/** Parses one block of text into a shot (or null without a prompt). */
export function parseBlock(text: string, ordinal: number, warnings: string[]): ParsedShot | null {
  const lines = text.split('\n').map((l) => l.trim());
  while (lines.length && !lines[0]) lines.shift();
  while (lines.length && !lines[lines.length - 1]) lines.pop();
  const raw = lines.join('\n');
  const acc: Partial<Record<ShotField, string[]>> = {};
  const add = (field: ShotField, value: string) => {
    if (!value) return;
    (acc[field] ??= []).push(value);
  };
  let number = 0;
  let description = '';
  if (lines.length) {
    const head = matchHeading(lines[0]!);
    if (head) {
      number = head.number;
      description = head.title;
      lines.shift();
    }
  }
  let current: ShotField | null = null;
  let dialogue: ParsedShot['dialogue'];
  let inPrompt = false;
  let labelled = false;
  const shotWarnings: string[] = [];
  for (const line of lines) {
    const m = LABEL_LINE.exec(line);
    if (m) {
      const label = m[1]!.trim();
      const value = (m[2] ?? '').trim();
      const key = normalizeHeader(label);
      const field = matchHeader(label, true);
      if (inPrompt && !(field && PROMPT_END_LABELS.has(key))) {
        add(current!, line);
        continue;
      }
      if (field) {
        labelled = true;
        inPrompt = false;
        if (field === 'index') {
          const d = digitsOf(value);
          if (d > 0) number = d;
          current = null;
          continue;
        }
        current = field;
        add(field, value);
        const spoken = field === 'voiceSuggestions' ? dialogueLabel(label) : null;
        if (spoken && value) (dialogue ??= []).push({ label: spoken, text: value });
        if (field === 'content') inPrompt = true;
        continue;
      }
      shotWarnings.push(current ? `未识别字段「${label}」，内容已并入「${FIELD_NAMES[current]}」` : `未识别字段「${label}」，内容已并入正文`);
      add(current ?? 'content', line);
      continue;
    }
    if (line) add(current ?? 'content', line);
  }
  if (!labelled && !Object.keys(acc).length && lines.length) add('content', lines.join('\n'));
  const fields: ShotFields = {};
  for (const [k, v] of Object.entries(acc) as [ShotField, string[]][]) {
    if (k === 'index') continue;
    const joined = v.join('\n').trim();
    if (joined) fields[k] = joined;
  }
  if (description && !fields.description) fields.description = description;
  if (fields.duration) fields.duration = normalizeDuration(fields.duration);
  warnings.push(...shotWarnings);
  if (!fields.gridPrompt && !fields.content) return null;
  return { epIndex: number || ordinal, fields, warnings: shotWarnings, raw, source: ordinal, ...(dialogue ? { dialogue } : {}) };
}

function blockLayout(text: string, separator = '---'): { shots: ParsedShot[]; warnings: string[] } {
  const warnings: string[] = [];
  const lines = text.split('\n');
  const loose = /^[-=*_]+$/.test(separator);
  const blocks: string[] = [];
  let cur: string[] = [];
  for (const line of lines) {
    if (loose ? isSeparatorLine(line) : line.trim() === separator) {
      blocks.push(cur.join('\n'));
      cur = [];
    } else cur.push(line);
  }
  blocks.push(cur.join('\n'));
  const kept = blocks.filter((b) => b.trim());
  if (kept.length <= 1) warnings.push(`没有找到分隔符「${separator}」，整段按一镜处理`);
  const shots: ParsedShot[] = [];
  kept.forEach((block, i) => {
    const shot = parseBlock(block, i + 1, warnings);
    if (shot) shots.push(shot);
    else warnings.push(`第 ${i + 1} 段没有识别到提示词，已跳过`);
  });
  return { shots, warnings };
}

function lineLayout(text: string): ParsedShot[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .map((line, i) => ({ epIndex: i + 1, fields: { content: line }, warnings: [], raw: line, source: i + 1 }));
}

function headingLayout(text: string): { shots: ParsedShot[]; warnings: string[]; fellBack: boolean } {
  const warnings: string[] = [];
  const lines = text.split('\n');
  const blocks: string[][] = [];
  const before: string[] = [];
  for (const line of lines) {
    if (matchHeading(line)) blocks.push([line]);
    else if (blocks.length) blocks[blocks.length - 1]!.push(line);
    else if (line.trim()) before.push(line.trim());
  }
  if (before.length) {
    warnings.push(`标题前有 ${before.length} 行内容未导入：` + before.slice(0, 2).join(' / ').slice(0, 80));
  }
  const shots: ParsedShot[] = [];
  blocks.forEach((b, i) => {
    const shot = parseBlock(b.join('\n'), i + 1, warnings);
    if (shot) shots.push(shot);
  });
  if (!shots.length) {
    warnings.push('没有识别到「分镜1 / 镜头1 / 第1镜」标题，已改用逐行解析');
    return { shots: lineLayout(text), warnings, fellBack: true };
  }
  return { shots, warnings, fellBack: false };
}

/**
 * Spoken lines stay in the shot's `voiceSuggestions` and, since the video
 * prompt is the only text a video model receives, also end the video prompt
 * as "台词：…" (or "旁白：…") lines, unless the prompt already holds them.
 */
function keepDialogueInPrompt(fields: ShotFields, dialogue: NonNullable<ParsedShot['dialogue']>, warnings: string[]): void {
  for (const { label, text } of dialogue) {
    const spoken = text.trim();
    if (!spoken || (fields.content ?? '').includes(spoken)) continue;
    const line = spoken.split('\n').map((l) => `${label}：${l.trim()}`).filter((l) => l.length > label.length + 1).join('\n');
    fields.content = fields.content ? `${fields.content}\n${line}` : line;
    warnings.push(`${label}已写入视频提示词末尾（${label}：…），也存入声音建议`);
  }
}

/** Trims fields, joins list fields with 、, drops shots without prompt, renumbers repeats, sorts and cuts. */
export function cleanSection(section: ImportSection): ImportSection {
  const warnings = [...section.warnings];
  const kept: ParsedShot[] = [];
  section.shots.forEach((shot, i) => {
    const fields: ShotFields = {};
    for (const [k, v] of Object.entries(shot.fields) as [keyof ShotFields, string][]) {
      let value = String(v ?? '').trim();
      if (k === 'characters' || k === 'sceneProps') value = splitList(value).join('、');
      if (value) fields[k] = value;
    }
    if (!fields.gridPrompt && !fields.content) {
      warnings.push(`第 ${i + 1} 条没有提示词，已跳过`);
      return;
    }
    const shotWarnings = [...shot.warnings];
    keepDialogueInPrompt(fields, shot.dialogue ?? [], shotWarnings);
    kept.push({ ...shot, fields, warnings: shotWarnings });
  });
  const used = new Set<number>();
  const needs: ParsedShot[] = [];
  for (const shot of kept) {
    if (shot.epIndex > 0 && !used.has(shot.epIndex)) used.add(shot.epIndex);
    else needs.push(shot);
  }
  let next = 1;
  for (const shot of needs) {
    while (used.has(next)) next++;
    const text = shot.epIndex > 0 ? `原镜号 ${shot.epIndex} 重复，已改为 ${next}` : `缺少镜号，已补为 ${next}`;
    shot.warnings.push(text);
    warnings.push(text);
    shot.epIndex = next;
    used.add(next);
  }
  const shots = kept.sort((a, b) => a.epIndex - b.epIndex).slice(0, MAX_SHOTS_PER_SECTION);
  return { name: section.name, shots, warnings };
}

/** Splits a list text at 、 , ， ; ； / |. */
export function splitList(text: string): string[] {
  return String(text ?? '')
    .split(/[、,，;；/|]/)
    .map((s) => s.trim())
    .filter(Boolean);
}

/** Removes the lines of the format guide's own instructions, pasted along with its examples. */
function dropGuideNotes(text: string): { text: string; dropped: number } {
  let dropped = 0;
  const kept = text.split('\n').filter((line) => {
    const note = GUIDE_NOTES.has(line.trim());
    if (note) dropped++;
    return !note;
  });
  return { text: dropped ? kept.join('\n') : text, dropped };
}

export interface TextParse {
  section: ImportSection;
  detected: string;
  layout: ImportLayout;
}

/** Parses a prepared text in the given layout, or chooses one. */
export function parseTextSection(textIn: string, name: string, layout?: ImportLayout): TextParse {
  const { text, dropped } = dropGuideNotes(textIn);
  const notes = dropped ? [`已跳过 ${dropped} 行格式表说明文字（不是分镜内容，不会写入提示词）`] : [];
  const section = (shots: ParsedShot[], warnings: string[]): ImportSection => cleanSection({ name, shots, warnings: [...notes, ...warnings] });
  const asTable = (): TextParse | null => {
    const rows = textTableRows(text);
    const t = rows ? tableShots(rows, name) : null;
    if (!t) return null;
    return { section: section(t.shots, t.warnings), detected: DETECTED_NAMES.table, layout: 'table' };
  };
  const asHeading = (): TextParse => {
    const h = headingLayout(text);
    return { section: section(h.shots, h.warnings), detected: h.fellBack ? DETECTED_NAMES.lineFallback : DETECTED_NAMES.heading, layout: h.fellBack ? 'line' : 'heading' };
  };
  const asBlock = (): TextParse => {
    const b = blockLayout(text);
    return { section: section(b.shots, b.warnings), detected: DETECTED_NAMES.block, layout: 'block' };
  };
  const asLine = (warnings: string[] = []): TextParse => ({ section: section(lineLayout(text), warnings), detected: DETECTED_NAMES.line, layout: 'line' });

  if (layout === 'table') {
    return asTable() ?? { section: section([], ['未识别到表头（需要“镜号 / 分镜图提示词 / 视频提示词”等列名）']), detected: DETECTED_NAMES.table, layout: 'table' };
  }
  if (layout === 'heading') return asHeading();
  if (layout === 'block') return asBlock();
  if (layout === 'line') return asLine();

  const table = asTable();
  if (table && table.section.shots.length) return table;
  const lines = text.split('\n');
  const headings = lines.filter((l) => matchHeading(l)).length;
  if (headings >= 2) return asHeading();
  const separators = lines.filter(isSeparatorLine).length;
  const labels = lines.filter((l) => LABEL_LINE.test(l.trim())).length;
  if (separators >= 2 || (separators === 1 && labels >= 2)) return asBlock();
  return asLine(['未识别到表格 / 分隔线 / 标题，按逐行解析：每行一镜；如果整段是一镜，请改用「分隔线」格式或加分镜标题']);
}
