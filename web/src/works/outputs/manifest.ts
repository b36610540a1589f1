// The work manifest ".作品.json": the work's name and its registered text
// products, and the file name a product gets in its folder. Reads and writes
// of one work folder run one at a time under the save queue's "work:{root}"
// lock.
import { invoke } from '@/host';
import { saveQueue } from '@/shell/saveQueue';
import { isObject } from '@/shell/values';
import { isNotFound } from '@/pipeline/failures';
import { readText, writeText } from '../files/workFiles';
import { adaptedIssueName, isAdaptedName, isImportedSourceName, parseAdaptedIssue, parseIssueSlice, sourceStem } from '../source/names';
import { cleanName, cleanWorkName } from './steps';
import { stripBom } from '@/shell/text/bom';

export const MANIFEST_FILE = '.作品.json';

export interface ManifestOutput {
  step: string;
  file: string;
  rel: string;
  updatedAt: string;
}

export interface WorkManifest {
  name: string;
  createdAt: string;
  updatedAt: string;
  outputs: ManifestOutput[];
  [key: string]: unknown;
}

function readManifest(text: string, workName: string, now: string): WorkManifest {
  let v: unknown;
  try {
    v = JSON.parse(stripBom(text));
  } catch {
    v = null;
  }
  if (!isObject(v)) return { name: cleanWorkName(workName), createdAt: now, updatedAt: now, outputs: [] };
  const outputs = (Array.isArray(v.outputs) ? v.outputs : []).filter(
    (o): o is ManifestOutput => isObject(o) && typeof o.rel === 'string' && o.rel !== '',
  );
  return {
    ...v,
    name: typeof v.name === 'string' && v.name.trim() ? v.name : cleanWorkName(workName),
    createdAt: typeof v.createdAt === 'string' ? v.createdAt : now,
    updatedAt: typeof v.updatedAt === 'string' ? v.updatedAt : now,
    outputs,
  };
}

/**
 * Opens the work folder under its lock (folders and manifest created when
 * missing), runs `task` with the manifest and saves the manifest afterwards.
 */
export function withWorkManifest<T>(root: string, workName: string, task: (m: WorkManifest) => Promise<T> | T, now: () => Date = () => new Date()): Promise<T> {
  return saveQueue.enqueueSave(`work:${root}`, async () => {
    await invoke('fs_ensure_dir', { root, rel: '' });
    await invoke('fs_ensure_dir', { root, rel: 'outputs' });
    await invoke('fs_ensure_dir', { root, rel: 'assets' });
    const stamp = now().toISOString();
    let text = '';
    try {
      text = await readText(root, MANIFEST_FILE);
    } catch (e) {
      if (!isNotFound(e)) throw e;
    }
    const manifest = readManifest(text, workName, stamp);
    const out = await task(manifest);
    manifest.updatedAt = now().toISOString();
    await writeText(root, MANIFEST_FILE, JSON.stringify(manifest, null, 2));
    return out;
  });
}

/** Registers (or renews) an output entry, matched by its path. */
export function registerOutput(m: WorkManifest, entry: ManifestOutput): void {
  const at = m.outputs.findIndex((o) => o.rel === entry.rel);
  if (at >= 0) m.outputs[at] = { ...m.outputs[at], ...entry };
  else m.outputs.push(entry);
}

/** The file name a product gets in its folder. */
export function outputFileName(folder: string, filename: unknown, manifest: WorkManifest): string {
  const name = cleanName(filename, 120) || 'output.md';
  if (folder.split('/').pop() === '00_原文') {
    const adapted = parseAdaptedIssue(name);
    if (adapted) return name;
    const slice = parseIssueSlice(name);
    if (slice) return adaptedIssueName(slice.stem, slice.n);
    const bare = /^第(\d+)话(?:-改文)?\.md$/.exec(name);
    const importedStem = (): string => {
      const first = manifest.outputs.find((o) => o.rel.includes('00_原文/') && isImportedSourceName(o.file));
      return first ? sourceStem(first.file) : '原文';
    };
    if (bare) return adaptedIssueName(importedStem(), Number(bare[1]));
    if (isAdaptedName(name)) {
      const stem = name === '改文.md' ? importedStem() : name.replace(/[-_]改文\.md$/, '') || importedStem();
      return adaptedIssueName(stem, 1);
    }
    return name;
  }
  const prefix = `${manifest.name}_`;
  return name.startsWith(prefix) ? name : prefix + name;
}
