// Reading an asset table: Markdown tables, CSV, TSV and plain lists of names,
// with our own header vocabulary. Workbooks are turned into CSV text first
// (workbookCsv.ts). Bytes must be UTF-8 here: unlike the storyboard import,
// no legacy encoding is guessed, so a mis-decoded name never becomes a card.
import {
  type AssetKind,
  type Importance,
  MAX_TABLE_BYTES,
  MAX_TABLE_ROWS,
  type TableFailure,
  type TableParse,
  type TableRow,
} from './importTypes';
import { stripBom } from '@/shell/text/bom';

export type TableField = 'name' | 'type' | 'role' | 'prompt' | 'voice' | 'importance';

/** Header texts per field, tried in this order. */
export const HEADER_WORDS: ReadonlyArray<readonly [TableField, readonly string[]]> = [
  ['name', ['名字', '名称', '姓名', '角色', '人物', 'name', '角色名', '场景名', '道具名称', '道具名']],
  ['type', ['类型', '类别', 'type']],
  ['role', ['定位', 'role']],
  ['prompt', ['描述', 'description', '出图描述', '提示词', 'imagePrompt']],
  ['voice', ['音色', '音色提示词', 'voice', 'voiceProfile']],
  ['importance', ['重要程度', '级别', '重要性', 'importance']],
];

export function headerField(cell: string): TableField | null {
  const t = cell.trim();
  const lower = t.toLowerCase();
  for (const [field, words] of HEADER_WORDS) {
    if (words.includes(t) || words.includes(lower)) return field;
  }
  return null;
}

const TYPE_WORDS: Record<string, AssetKind> = {
  人物: 'character',
  角色: 'character',
  character: 'character',
  场景: 'scene',
  scene: 'scene',
  道具: 'prop',
  prop: 'prop',
};

export function typeOfCell(cell: string): AssetKind | null {
  const t = cell.trim();
  return TYPE_WORDS[t] ?? TYPE_WORDS[t.toLowerCase()] ?? null;
}

const IMPORTANCE: Record<string, Importance> = { 主角: 'lead', 重要配角: 'major', 配角: 'major', 次要配角: 'minor', 龙套: 'minor' };

export const nfc = (s: string): string => s.normalize('NFC');

function isWorkbook(bytes: Uint8Array): boolean {
  if (bytes.length < 8) return false;
  const pk = bytes[0] === 0x50 && bytes[1] === 0x4b;
  const ole = bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0;
  return pk || ole;
}

/** Converts a workbook to CSV text (or a failure); workbookCsv.ts, loaded on first use. */
export type WorkbookConverter = (bytes: Uint8Array) => Promise<{ ok: true; csv: string } | { ok: false; reason: TableFailure }>;

/** Parses a table file's bytes or text into rows, or the reason it cannot be used. */
export async function parseAssetTable(input: string | Uint8Array): Promise<TableParse> {
  if (typeof input === 'string') return parseAssetText(input);
  if (input.length > MAX_TABLE_BYTES) return { ok: false, reason: 'table_limit_exceeded' };
  if (isWorkbook(input)) {
    const convert: WorkbookConverter = (await import('./workbookCsv')).workbookToAssetCsv;
    const converted = await convert(input);
    return converted.ok ? parseAssetText(converted.csv) : converted;
  }
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(input);
  } catch {
    return { ok: false, reason: 'invalid_text_encoding' };
  }
  return parseAssetText(text);
}

function utf8Length(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

export function parseAssetText(input: string): TableParse {
  if (utf8Length(input) > MAX_TABLE_BYTES) return { ok: false, reason: 'table_limit_exceeded' };
  const text = stripBom(input);
  const lines = text.split(/\r\n|\n|\r/);
  const md = markdownTables(lines);
  if (md.length > 0) {
    const table = md.find((t) => t.header.some((c) => headerField(c) === 'name'));
    if (!table) return { ok: false, reason: 'missing_name_column' };
    return tableRows('markdown', table.header, table.body);
  }
  const first = lines[0] ?? '';
  const { commas, tabs } = countDelimiters(first);
  if (commas > 0 && commas === tabs) return { ok: false, reason: 'ambiguous_delimiter' };
  if (commas > 0 || tabs > 0) {
    const delimiter = tabs > commas ? '\t' : ',';
    const records = readDelimited(text, delimiter).filter((r) => !(r.length === 1 && r[0]!.trim() === ''));
    const [header, ...body] = records;
    return tableRows(delimiter === '\t' ? 'tsv' : 'csv', header ?? [], body);
  }
  return plainList(lines);
}

function countDelimiters(line: string): { commas: number; tabs: number } {
  let commas = 0;
  let tabs = 0;
  let quoted = false;
  for (const ch of line) {
    if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === ',') commas++;
    else if (!quoted && ch === '\t') tabs++;
  }
  return { commas, tabs };
}

/** Delimited records with the usual quoting: "" inside quotes is one quote, line ends inside quotes belong to the field. */
export function readDelimited(text: string, delimiter: string): string[][] {
  const out: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  let i = 0;
  const endRow = (): void => {
    row.push(field);
    out.push(row);
    row = [];
    field = '';
  };
  while (i < text.length) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i += 2;
          continue;
        }
        quoted = false;
        i++;
        continue;
      }
      field += ch;
      i++;
      continue;
    }
    if (ch === '"' && field === '') {
      quoted = true;
      i++;
    } else if (ch === delimiter) {
      row.push(field);
      field = '';
      i++;
    } else if (ch === '\r' || ch === '\n') {
      endRow();
      i += ch === '\r' && text[i + 1] === '\n' ? 2 : 1;
    } else {
      field += ch;
      i++;
    }
  }
  if (field !== '' || row.length > 0) endRow();
  return out;
}

function splitMarkdownCells(line: string): string[] {
  const cells: string[] = [];
  let cur = '';
  for (let i = 0; i < line.length; i++) {
    const ch = line[i];
    if (ch === '\\' && line[i + 1] === '|') {
      cur += '|';
      i++;
    } else if (ch === '|') {
      cells.push(cur);
      cur = '';
    } else cur += ch;
  }
  cells.push(cur);
  const t = line.trim();
  if (t.startsWith('|') && cells.length && cells[0]!.trim() === '') cells.shift();
  if (t.endsWith('|') && !t.endsWith('\\|') && cells.length && cells[cells.length - 1]!.trim() === '') cells.pop();
  return cells.map((c) => c.trim());
}

function isSeparator(line: string): boolean {
  if (!line.includes('|')) return false;
  const cells = splitMarkdownCells(line);
  return cells.some((c) => c !== '') && cells.every((c) => c === '' || /^:?-{3,}:?$/.test(c));
}

function markdownTables(lines: string[]): Array<{ header: string[]; body: string[][] }> {
  const tables: Array<{ header: string[]; body: string[][] }> = [];
  for (let i = 0; i + 1 < lines.length; i++) {
    const line = lines[i]!;
    if (!line.includes('|') || isSeparator(line) || !isSeparator(lines[i + 1]!)) continue;
    const body: string[][] = [];
    let j = i + 2;
    for (; j < lines.length && lines[j]!.includes('|'); j++) {
      if (!isSeparator(lines[j]!)) body.push(splitMarkdownCells(lines[j]!));
    }
    tables.push({ header: splitMarkdownCells(line), body });
    i = j - 1;
  }
  return tables;
}

function tableRows(format: 'markdown' | 'csv' | 'tsv', header: string[], body: string[][]): TableParse {
  const columns = new Map<TableField, number>();
  for (let c = 0; c < header.length; c++) {
    const field = headerField(header[c]!);
    if (!field) continue;
    if (columns.has(field)) return { ok: false, reason: 'duplicate_field_header' };
    columns.set(field, c);
  }
  if (!columns.has('name')) return { ok: false, reason: 'missing_name_column' };
  if (body.length > MAX_TABLE_ROWS) return { ok: false, reason: 'table_limit_exceeded' };
  const cell = (cells: string[], field: TableField): string => {
    const at = columns.get(field);
    return at === undefined ? '' : (cells[at] ?? '').trim();
  };
  const rows = body.map((cells): TableRow => {
    const name = nfc(cell(cells, 'name'));
    if (!name) return { name: '', type: '', role: '', importanceUnrecognized: false, error: 'empty_name' };
    const row: TableRow = { name, type: '', role: cell(cells, 'role'), importanceUnrecognized: false };
    const prompt = cell(cells, 'prompt');
    if (prompt) row.imagePrompt = prompt;
    const voice = cell(cells, 'voice');
    if (voice) row.voiceProfile = voice;
    const importance = cell(cells, 'importance');
    if (importance) {
      const known = IMPORTANCE[importance];
      if (known) row.importance = known;
      else row.importanceUnrecognized = true;
    }
    if (cells.length !== header.length) {
      row.error = 'malformed_row';
      return row;
    }
    if (columns.has('type')) {
      const type = typeOfCell(cell(cells, 'type'));
      if (type) row.type = type;
      else row.error = 'invalid_type';
    } else row.type = 'character';
    return row;
  });
  return { ok: true, format, rows: markConflicts(rows) };
}

function plainList(lines: string[]): TableParse {
  const list = [...lines];
  if (list.length && list[list.length - 1] === '') list.pop();
  if (list.length && headerField(list[0]!) === 'name') list.shift();
  if (list.length > MAX_TABLE_ROWS) return { ok: false, reason: 'table_limit_exceeded' };
  const rows = list.map((line): TableRow => {
    const name = nfc(line.trim());
    return name
      ? { name, type: 'character', role: '', importanceUnrecognized: false }
      : { name: '', type: '', role: '', importanceUnrecognized: false, error: 'empty_name' };
  });
  return { ok: true, format: 'text', rows: markConflicts(rows) };
}

/** Every name that occurs more than once is a conflict (rows without a name are not counted). */
function markConflicts(rows: TableRow[]): TableRow[] {
  const counts = new Map<string, number>();
  for (const r of rows) if (r.name) counts.set(r.name, (counts.get(r.name) ?? 0) + 1);
  for (const r of rows) if (r.name && (counts.get(r.name) ?? 0) > 1) r.error = 'table_name_conflict';
  return rows;
}
