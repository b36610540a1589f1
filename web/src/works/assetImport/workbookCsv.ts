// Workbooks (xlsx, xls) to one asset CSV: every sheet with a name column
// gives rows of name, type, description, importance and voice. The sheets
// are read off the page's thread by the workbook worker.
import { readWorkbook } from '../storyboardImport/workbook';
import type { SheetRows } from '../storyboardImport/workbookRows';
import { type TableField, type WorkbookConverter, headerField } from './assetTable';
import { typeHints } from './imageFolder';
import { MAX_TABLE_ROWS, type TableFailure } from './importTypes';

const HEADER = ['名字', '类型', '描述', '重要程度', '音色'];
const DESCRIPTION_WORDS = ['外貌', '性格', '介绍', '场景描述', '统一视觉特征描述'];
const VOICE_WORDS = ['声线'];
const TYPE_TEXT: Record<string, string> = { character: '人物', scene: '场景', prop: '道具' };

function csvCell(value: string): string {
  return /[",\r\n]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** For each word in order, the first column named by it (or beginning with it) with a value other than empty or "无"; distinct values joined. */
function gathered(header: string[], row: string[], words: readonly string[]): string {
  const out: string[] = [];
  for (const word of words) {
    for (let c = 0; c < header.length; c++) {
      const h = header[c]!.trim();
      if (h !== word && !h.startsWith(word)) continue;
      const v = (row[c] ?? '').trim();
      if (v && v !== '无') {
        if (!out.includes(v)) out.push(v);
        break;
      }
    }
  }
  return out.join('；');
}

/** The CSV text of the usable sheets, or why there is none. */
export function sheetsToAssetCsv(sheets: readonly SheetRows[]): { ok: true; csv: string } | { ok: false; reason: TableFailure } {
  const lines = [HEADER.join(',')];
  let rows = 0;
  let usable = 0;
  for (const sheet of sheets) {
    const [header, ...body] = sheet.rows;
    if (!header || header.every((c) => c.trim() === '')) continue;
    const columns = new Map<TableField, number>();
    for (let c = 0; c < header.length; c++) {
      const field = headerField(header[c] ?? '');
      if (!field) continue;
      if (columns.has(field)) return { ok: false, reason: 'duplicate_field_header' };
      columns.set(field, c);
    }
    if (!columns.has('name')) continue;
    usable++;
    const hinted = typeHints(sheet.name);
    const defaultType = hinted.length === 1 ? TYPE_TEXT[hinted[0]!]! : '人物';
    const cell = (row: string[], field: TableField): string => {
      const at = columns.get(field);
      return at === undefined ? '' : (row[at] ?? '').trim();
    };
    for (const row of body) {
      if (++rows > MAX_TABLE_ROWS) return { ok: false, reason: 'table_limit_exceeded' };
      const description = cell(row, 'prompt') || gathered(header, row, DESCRIPTION_WORDS) || cell(row, 'role');
      const voice = cell(row, 'voice') || gathered(header, row, VOICE_WORDS);
      const type = columns.has('type') && cell(row, 'type') ? cell(row, 'type') : defaultType;
      lines.push([cell(row, 'name'), type, description, cell(row, 'importance'), voice].map(csvCell).join(','));
    }
  }
  if (usable === 0) return { ok: false, reason: 'missing_name_column' };
  return { ok: true, csv: lines.join('\n') };
}

export const workbookToAssetCsv: WorkbookConverter = async (bytes) => {
  const answer = await readWorkbook(bytes);
  if (!answer.ok) return { ok: false, reason: 'invalid_workbook' };
  return sheetsToAssetCsv(answer.sheets);
};
