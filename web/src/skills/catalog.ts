// The skill catalogue: the built-in QV skill first, then the top-level skill
// folders of the skill roots, each with a one-line purpose and its output
// categories from the front matter of its SKILL.md. The front matter is read
// by hand on purpose: a YAML reader treats block scalars and quotes otherwise
// than the skill documents expect.
import { isNotFound } from '@/pipeline/failures';
import { LARGEST_WINDOW, VELMOR_SIDE_FOLDER } from './paths';
import type { SkillRoot } from './providers';
import { SkillRepository, frontMatterBlock, frontMatterDescription, stripQuotes } from './repository';

export interface SkillCatalogEntry {
  /** Only on the QV entry. */
  id?: string;
  name: string;
  desc: string;
  outputs: string[];
  /** Absent on the QV entry. */
  source?: string;
  writable?: boolean;
}

export interface SkillFrontMatter {
  description: string;
  outputs: string[];
  hidden: boolean;
}

const DESC_CUT = 160;

function keyLine(key: string): RegExp {
  return new RegExp(`(?:^|\\n)([ \\t]*)${key}[ \\t]*:[ \\t]*([^\\n]*)`, 'i');
}
const HIDDEN_LINE = /(?:^|\n)[ \t]*hidden[ \t]*:[ \t]*(true|false)/i;
const DESCRIPTION_KEY = keyLine('description');
const OUTPUTS_KEY = keyLine('outputs');
const BLOCK_SCALAR = /^([>|])[-+]?$/;

function indentOf(line: string): number {
  return /^[ \t]*/.exec(line)![0].length;
}

function blockScalar(block: string, after: number, indent: number, folded: boolean): string {
  const lines = block.slice(after).split('\n').map((line) => line.replace(/\r$/, ''));
  // The key's own line ends at `after`; the block starts on the next line.
  lines.shift();
  const taken: string[] = [];
  for (const line of lines) {
    if (line.trim() === '') {
      taken.push('');
      continue;
    }
    if (indentOf(line) <= indent) break;
    taken.push(line.trim());
  }
  while (taken.length > 0 && taken[taken.length - 1] === '') taken.pop();
  return folded ? taken.filter((line) => line !== '').join(' ') : taken.join('\n');
}

function parseOutputs(block: string): string[] {
  const m = OUTPUTS_KEY.exec(block);
  if (!m) return [];
  const value = m[2]!.replace(/\r$/, '');
  const inline = /^\[(.*?)\]/.exec(value);
  if (inline) {
    return inline[1]!
      .split(',')
      .map((piece) => stripQuotes(piece))
      .filter((piece) => piece !== '');
  }
  if (value.trim() !== '') return [];
  const rest = block.slice(m.index + m[0].length).split('\n');
  rest.shift();
  const items: string[] = [];
  for (const raw of rest) {
    const item = /^[ \t]*-(.*)$/.exec(raw.replace(/\r$/, ''));
    if (!item) break;
    const text = stripQuotes(item[1]!.replace(/^[ \t]+/, ''));
    if (text) items.push(text);
  }
  return items;
}

export function parseSkillFrontMatter(text: string | null | undefined): SkillFrontMatter {
  const none: SkillFrontMatter = { description: '', outputs: [], hidden: false };
  if (!text) return none;
  const block = frontMatterBlock(text);
  if (block === null) return none;
  const hidden = HIDDEN_LINE.exec(block);
  let description = '';
  const d = DESCRIPTION_KEY.exec(block);
  if (d) {
    const value = d[2]!.trim();
    const scalar = BLOCK_SCALAR.exec(value);
    description = scalar
      ? blockScalar(block, d.index + d[0].length, d[1]!.length, scalar[1] === '>')
      : stripQuotes(value);
  }
  return { description, outputs: parseOutputs(block), hidden: hidden ? hidden[1]!.toLowerCase() === 'true' : false };
}

export function systemSkillKey(entry: Pick<SkillCatalogEntry, 'source' | 'name'>): string {
  return (entry.source || 'app') + ':' + entry.name;
}

export function filterEnabledSkills(entries: readonly SkillCatalogEntry[], enabled: readonly string[]): SkillCatalogEntry[] {
  const keys = new Set(enabled);
  return entries.filter((e) => !e.source || e.source === 'app' || keys.has(systemSkillKey(e)));
}

export function formatSkillCatalog(entries: readonly SkillCatalogEntry[]): string {
  return entries
    .map((e) => {
      let line = '- ' + e.name;
      if (e.id && e.id !== e.name) line += '（read_skill 路径前缀用 ' + e.id + '/，如 ' + e.id + '/SKILL.md）';
      if (e.desc) line += '：' + (e.desc.length > DESC_CUT ? e.desc.slice(0, DESC_CUT) + '…' : e.desc);
      if (e.outputs.length > 0) line += '；outputs=' + e.outputs.join(', ');
      return line;
    })
    .join('\n');
}

/** SKILL.md of a skill folder, or null when it does not exist. */
async function readSkillDoc(repo: SkillRepository, path: string): Promise<string | null> {
  try {
    return (await repo.read(path, 0, LARGEST_WINDOW)).content;
  } catch (error) {
    if (isNotFound(error)) return null;
    throw error;
  }
}

export async function listSkillCatalog(roots: SkillRoot[], includeQv = true): Promise<SkillCatalogEntry[]> {
  const repo = new SkillRepository(roots);
  let folders: Array<{ name: string; source?: string; writable?: boolean }> = [];
  if (roots.some((root) => root.available)) {
    try {
      const top = await repo.list('');
      folders = top.filter(
        (e) =>
          e.is_dir &&
          e.name !== 'QV' &&
          e.name !== 'VLR' &&
          e.name !== VELMOR_SIDE_FOLDER &&
          !e.name.startsWith('_'),
      );
    } catch (error) {
      if (!isNotFound(error)) throw error;
    }
  }
  const read = await Promise.all(
    folders.map(async (folder): Promise<SkillCatalogEntry | null> => {
      const text = await readSkillDoc(repo, folder.name + '/SKILL.md');
      const base = { name: folder.name, source: folder.source, writable: folder.writable };
      if (text === null) return { ...base, desc: '', outputs: [] };
      const fm = parseSkillFrontMatter(text);
      if (fm.hidden) return null;
      return { ...base, desc: fm.description || frontMatterDescription(text), outputs: fm.outputs };
    }),
  );
  const others = read.filter((e): e is SkillCatalogEntry => e !== null);
  if (!includeQv) return others;

  let qv: SkillCatalogEntry;
  try {
    const [manifest, doc] = await Promise.all([repo.protected.manifest(), repo.protected.read('QV/SKILL.md', 0, LARGEST_WINDOW)]);
    const fm = parseSkillFrontMatter(doc.content);
    qv = {
      id: manifest.id,
      name: manifest.displayName,
      desc: fm.description || frontMatterDescription(doc.content),
      outputs: fm.outputs,
    };
  } catch (error) {
    if (isNotFound(error)) return others;
    throw error;
  }
  // Other entries that would pose as the built-in skill are dropped; the QV entry itself stays.
  const rest = others.filter((e) => e.id !== 'QV' && e.name !== 'QV' && e.name !== 'Palvorium');
  return [qv, ...rest];
}
