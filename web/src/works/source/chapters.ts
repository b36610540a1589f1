// Splitting a long text into chapters (at heading lines, long chapters cut
// at paragraph breaks into pieces of at most `limit` code points) and writing
// them as chapter files with an index.
import { headingLines, classifyHeading } from './headings';
import { CpText, cpLength, cutPoint, effectiveChars, normalizeNewlines } from './text';
import { SOURCE_FOLDER } from './names';
import { zeroPad } from '@/shell/text/digits';

export interface Chapter {
  index: number;
  title: string;
  content: string;
  wordCount: number;
}

export const CHAPTER_LIMIT = 3000;
const SENTENCE = /[。！？…」』.!?]/;

/** Cuts a text into pieces of at most `limit` code points, then merges short neighbours. */
export function cutPieces(text: string, limit: number): string[] {
  const t = new CpText(text);
  const pieces: string[] = [];
  let start = 0;
  while (start < t.length) {
    const end = cutPoint(t, start, start + limit);
    pieces.push(t.slice(start, end));
    start = end;
  }
  const small = Math.min(300, limit);
  const joined = Math.floor(limit * 1.2);
  const out: string[] = [];
  for (const p of pieces) {
    const prev = out[out.length - 1];
    if (prev !== undefined) {
      const a = cpLength(prev);
      const b = cpLength(p);
      if ((a < small || b < small) && a + b <= joined) {
        out[out.length - 1] = prev + p;
        continue;
      }
    }
    out.push(p);
  }
  return out;
}

export function splitChapters(raw: string, limit = CHAPTER_LIMIT): Chapter[] {
  const text = normalizeNewlines(raw);
  if (text.trim() === '') return [];
  const lines = text.split('\n');
  const heads = new Set(headingLines(lines).map((h) => h.line));
  const parts: { titles: string[]; body: string[] }[] = [];
  if (heads.size === 0) {
    parts.push({ titles: [], body: lines });
  } else {
    const first = Math.min(...heads);
    const before = lines.slice(0, first).join('\n');
    if (cpLength(before.trim()) >= 50) parts.push({ titles: ['序章'], body: lines.slice(0, first) });
    for (let i = first; i < lines.length; i++) {
      const line = lines[i]!;
      if (heads.has(i)) {
        const cur = parts[parts.length - 1];
        const joinsTitle = cur && cur.titles.length && cur.body.every((l) => l.trim() === '') && i > first;
        if (joinsTitle) {
          if (SENTENCE.test(line)) cur.body.push(line);
          else cur.titles.push(line.trim());
          continue;
        }
        parts.push({ titles: [line.trim()], body: [] });
        continue;
      }
      parts[parts.length - 1]!.body.push(line);
    }
  }
  const chapters: Chapter[] = [];
  for (const p of parts) {
    const content = p.body.join('\n').trim();
    if (!content) continue;
    const title = p.titles.join(' ');
    if (cpLength(content) > limit * 2 || heads.size === 0) {
      cutPieces(content, limit).forEach((piece, n) => {
        const c = piece.trim();
        if (c) chapters.push({ index: 0, title: n === 0 || !title ? title : `${title}（续${n + 1}）`, content: c, wordCount: 0 });
      });
    } else chapters.push({ index: 0, title, content, wordCount: 0 });
  }
  return chapters.map((c, i) => ({ ...c, index: i + 1, title: c.title || `第${i + 1}章`, wordCount: effectiveChars(c.content) }));
}

/** A name part for a file: forbidden characters and line breaks out, blanks single, at most `n` characters. */
export function safeNamePart(name: string, n: number): string {
  const clean = name
    // eslint-disable-next-line no-control-regex
    .replace(/[<>:"/\\|?*\u0000-\u001f\u007f]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return Array.from(clean).slice(0, n).join('').trim();
}

export interface FileAccess {
  writeText(rel: string, content: string): Promise<void>;
}

/** Writes the chapter files and their index into the work's source folder. */
export async function writeChapterFiles(files: FileAccess, text: string, now: () => Date = () => new Date()): Promise<{ count: number; indexRel: string } | null> {
  const chapters = splitChapters(text);
  if (chapters.length === 0) return null;
  const folder = `${SOURCE_FOLDER}/章节`;
  const width = Math.max(3, String(chapters.length).length);
  const entries = [];
  for (const c of chapters) {
    const title = safeNamePart(c.title, 40);
    const file = `${zeroPad(c.index, width)}_${title}.md`;
    await files.writeText(`${folder}/${file}`, `# ${c.title}\n\n${c.content}\n`);
    entries.push({ index: c.index, title: c.title, file, wordCount: c.wordCount, status: 'pending' });
  }
  const indexRel = `${folder}/章节索引.json`;
  const index = {
    total: chapters.length,
    totalWords: chapters.reduce((n, c) => n + c.wordCount, 0),
    createdAt: now().toISOString(),
    chapters: entries,
  };
  await files.writeText(indexRel, JSON.stringify(index, null, 2));
  return { count: chapters.length, indexRel };
}

export { classifyHeading };
