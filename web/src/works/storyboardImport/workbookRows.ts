// Reads a workbook's first 30 sheets as rows of formatted text (SheetJS);
// shared by the worker and the in-page fallback.
import { read, utils } from '@e965/xlsx';

export const MAX_SHEETS = 30;

export interface SheetRows {
  name: string;
  rows: string[][];
}

export type WorkbookAnswer = { ok: true; sheets: SheetRows[] } | { ok: false; error: 'unreadable' | 'empty' };

export function readWorkbookRows(bytes: Uint8Array): WorkbookAnswer {
  let book: ReturnType<typeof read>;
  try {
    book = read(bytes, { type: 'array', cellFormula: false, cellHTML: false, dense: true });
  } catch {
    return { ok: false, error: 'unreadable' };
  }
  const names = book.SheetNames ?? [];
  if (!names.length) return { ok: false, error: 'empty' };
  const sheets = names.slice(0, MAX_SHEETS).map((name) => {
    const sheet = book.Sheets[name];
    const rows = sheet
      ? (utils.sheet_to_json<unknown[]>(sheet, { header: 1, raw: false, defval: '', blankrows: false }) as unknown[][])
      : [];
    return { name, rows: rows.map((r) => r.map((c) => (c === null || c === undefined ? '' : String(c)))) };
  });
  return { ok: true, sheets };
}
