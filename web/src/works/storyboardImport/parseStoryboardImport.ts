// Entry of the storyboard reader: pasted text, decoded files and workbooks
// to sections of shots, with the size limits checked before any parsing.
import { DETECTED_NAMES, cleanSection, parseTextSection, tableShots, type ImportLayout, type ImportSection } from './parseText';
import { readWorkbook } from './workbook';
import { stripBom } from '@/shell/text/bom';

export const MAX_TEXT_BYTES = 2 * 1024 * 1024;
export const MAX_WORKBOOK_BYTES = 20 * 1024 * 1024;

export interface StoryboardParseResult {
  ok: boolean;
  sections: ImportSection[];
  warnings: string[];
  detected: string;
  error?: string;
}

const fail = (error: string): StoryboardParseResult => ({ ok: false, sections: [], warnings: [], detected: '', error });

/** A byte-order mark dropped, CR LF and CR made LF. */
export function prepareText(text: string): string {
  return stripBom(String(text ?? '')).replace(/\r\n?/g, '\n');
}

export function isWorkbookBytes(bytes: Uint8Array): boolean {
  if (bytes.length < 4) return false;
  const [a, b, c, d] = bytes;
  return (a === 0x50 && b === 0x4b && c === 0x03 && d === 0x04) || (a === 0xd0 && b === 0xcf && c === 0x11 && d === 0xe0);
}

/** Strict UTF-8, else GBK. */
export function decodeText(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('gbk').decode(bytes);
  }
}

export function parseStoryboardText(textIn: string, layout?: ImportLayout): StoryboardParseResult {
  const text = prepareText(textIn);
  if (!text.trim()) return fail('没有可导入的内容');
  if (new TextEncoder().encode(text).length > MAX_TEXT_BYTES) return fail('文本超过 2MB，请拆分后再导入');
  const parsed = parseTextSection(text, '导入内容', layout);
  if (!parsed.section.shots.length) {
    return { ...fail('没有解析到分镜：请检查格式，或换一种格式再试'), warnings: parsed.section.warnings, detected: parsed.detected };
  }
  return { ok: true, sections: [parsed.section], warnings: [], detected: parsed.detected };
}

export async function parseWorkbook(bytes: Uint8Array): Promise<StoryboardParseResult> {
  if (bytes.length > MAX_WORKBOOK_BYTES) return fail('表格文件超过 20MB，请拆分后再导入');
  const book = await readWorkbook(bytes);
  if (!book.ok) return fail(book.error === 'empty' ? '表格里没有工作表' : '这个表格打不开，请另存为 .xlsx 或 CSV 后再试');
  const sections: ImportSection[] = [];
  const warnings: string[] = [];
  for (const sheet of book.sheets) {
    const table = tableShots(sheet.rows, sheet.name);
    let section: ImportSection | null = table && table.shots.length ? cleanSection({ name: sheet.name, ...table }) : null;
    if (!section?.shots.length) {
      const text = sheet.rows.map((r) => r.join('\t')).join('\n');
      const block = text.trim() ? parseTextSection(text, sheet.name, 'block').section : null;
      section = block?.shots.length ? block : null;
    }
    if (section?.shots.length) sections.push(section);
    else warnings.push(`工作表「${sheet.name}」没有识别到分镜，已跳过`);
  }
  if (!sections.length) return { ...fail('表格里没有可导入的分镜'), warnings };
  return { ok: true, sections, warnings, detected: DETECTED_NAMES.table };
}

/** Parses a text or the bytes of a file (workbook by its first bytes, else UTF-8/GBK text). */
export async function parseStoryboardImport(input: string | Uint8Array, layout?: ImportLayout): Promise<StoryboardParseResult> {
  if (typeof input === 'string') return parseStoryboardText(input, layout);
  if (isWorkbookBytes(input)) return parseWorkbook(input);
  if (input.length > MAX_TEXT_BYTES + 3) return fail('文本超过 2MB，请拆分后再导入');
  return parseStoryboardText(decodeText(input), layout);
}
