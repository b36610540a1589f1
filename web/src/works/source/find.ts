// Finding a work's source document: the stored one when valid, else built
// from the best source file in the work's folder (adapted text first, then
// the imported source, known names, the longest plain text, and last the
// chapter files joined in order).
import { isEnvironmentFailure, isNotFound } from '@/pipeline/failures';
import type { ProjectRecord } from '@/records/projectRecord';
import { buildSourceDocument, isValidSourceDocument, type SourceDocument } from './document';
import { OLD_SOURCE_FOLDER, SOURCE_FOLDER, isAdaptedName, isImportedSourceName } from './names';

export interface WorkFiles {
  /** Files under `folder` (recursive), relative to the work's folder; none when it does not exist. */
  listFiles(folder: string): Promise<string[]>;
  readText(rel: string): Promise<string>;
}

const TEXT_FILE = /\.(?:md|markdown|txt)$/i;
const INDEX_FILE = /(?:章节索引|index).*\.json$/i;
const nameOf = (rel: string): string => rel.split('/').pop() ?? '';
const isChapterFile = (rel: string): boolean => {
  const name = nameOf(rel);
  return rel.split('/').includes('章节') || /^(?:\d+[_\-. ]*)?第.*章/.test(name) || /^\d{1,5}[_\-. 、]/.test(name);
};

/** The text of a file, or null when it is absent (a not-found failure that is not a hard one). */
async function tryRead(files: WorkFiles, rel: string): Promise<string | null> {
  try {
    return await files.readText(rel);
  } catch (e) {
    if (isNotFound(e) && !isEnvironmentFailure(e)) return null;
    throw e;
  }
}

export async function findSourceDocument(work: ProjectRecord, files: WorkFiles): Promise<SourceDocument | null> {
  if (isValidSourceDocument(work.sourceDocument)) return work.sourceDocument;
  const sourceId = `project-${work.id}`;
  const build = async (text: string): Promise<SourceDocument> => {
    const doc = await buildSourceDocument(text, { sourceId });
    work.sourceDocument = doc;
    return doc;
  };
  const listed = [...(await files.listFiles(SOURCE_FOLDER)), ...(await files.listFiles(OLD_SOURCE_FOLDER))].sort();
  const direct = listed.filter((rel) => /^outputs\/(?:02_编辑部\/)?00_原文\/[^/]+$/.test(rel));
  const adapted = direct.filter((rel) => isAdaptedName(nameOf(rel)));
  const imported = direct
    .filter((rel) => isImportedSourceName(nameOf(rel)))
    .sort((a, b) => Number(!/原文|source|original/i.test(nameOf(a))) - Number(!/原文|source|original/i.test(nameOf(b))) || a.localeCompare(b));
  const pick = adapted[0] ?? imported[0];
  if (pick) {
    const text = await tryRead(files, pick);
    if (text && text.trim()) return build(text);
  }
  const name = work.name;
  for (const rel of [
    `${SOURCE_FOLDER}/${name}-改文.md`,
    `${SOURCE_FOLDER}/原文-改文.md`,
    `${SOURCE_FOLDER}/${name}_改文.md`,
    `${OLD_SOURCE_FOLDER}/${name}-改文.md`,
    `${OLD_SOURCE_FOLDER}/原文-改文.md`,
    `${SOURCE_FOLDER}/${name}_原文.md`,
    `${SOURCE_FOLDER}/原文.md`,
    `${OLD_SOURCE_FOLDER}/${name}_原文.md`,
    `${OLD_SOURCE_FOLDER}/原文.md`,
  ]) {
    const text = await tryRead(files, rel);
    if (text && text.trim()) return build(text);
  }
  let longest = '';
  for (const rel of listed.filter((r) => TEXT_FILE.test(r) && !isChapterFile(r))) {
    const text = (await tryRead(files, rel)) ?? '';
    if (text.trim() && text.length > longest.length) longest = text;
  }
  if (longest) return build(longest);

  const chapters = listed.filter((r) => TEXT_FILE.test(r) && isChapterFile(r));
  const ordered: string[] = [];
  for (const indexRel of listed.filter((r) => INDEX_FILE.test(nameOf(r)))) {
    let index: unknown;
    try {
      index = JSON.parse((await tryRead(files, indexRel)) ?? 'null');
    } catch {
      continue;
    }
    const dir = indexRel.split('/').slice(0, -1).join('/');
    for (const ref of indexRefs(index)) {
      const candidates = [`${dir}/${ref}`, `${dir}/章节/${ref}`];
      const hit = candidates.find((c) => chapters.includes(c)) ?? chapters.find((c) => nameOf(c) === nameOf(ref));
      if (hit && !ordered.includes(hit)) ordered.push(hit);
    }
  }
  for (const rel of chapters) if (!ordered.includes(rel)) ordered.push(rel);
  const texts: string[] = [];
  for (const rel of ordered) {
    const t = await tryRead(files, rel);
    if (t) texts.push(t.replace(/\s+$/, ''));
  }
  const joined = texts.join('\n');
  return joined.trim() ? build(joined) : null;
}

/** Text values of file-like members anywhere in an index file that name a text file. */
function indexRefs(v: unknown, key = ''): string[] {
  if (typeof v === 'string') return /file|path|rel|source|filename/i.test(key) && TEXT_FILE.test(v) ? [v.replace(/\\/g, '/')] : [];
  if (Array.isArray(v)) return v.flatMap((x) => indexRefs(x, key));
  if (v && typeof v === 'object') return Object.entries(v).flatMap(([k, x]) => indexRefs(x, k));
  return [];
}
