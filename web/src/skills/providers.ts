// The sources of skill documents: the protected QV and velmor packs and one
// folder provider per skill root (the user's writable skills folder, or a
// read-only skills folder of another agent tool in the home folder).
import { type PackManifestInfo, invoke } from '@/host';
import {
  DEFAULT_WINDOW,
  QV_SIDE_FOLDERS,
  ROOT_LABEL,
  type TextWindow,
  VELMOR_SIDE_FOLDER,
  assertSkillScopedPath,
  isUnder,
  normalizeSkillPath,
  sliceTextWindow,
} from './paths';

/** One folder that may hold skills, as `skill_roots` answers it. */
export interface SkillRoot {
  path: string;
  /** "app", "agent", "agents" or "codex". */
  source: string;
  writable: boolean;
  available: boolean;
}

/** A listing entry: a file command's `FsEntry` or a pack's `PackDirEntry`. */
export interface SkillDirEntry {
  name: string;
  is_dir: boolean;
  size?: number;
  mtime?: number;
  /** Only on entries of the merged library root that come from a folder provider. */
  source?: string;
  writable?: boolean;
}

export function listSkillRoots(includeSystem: boolean): Promise<SkillRoot[]> {
  return invoke('skill_roots', { includeSystem });
}

/** The text the skill-scoped root refuses an empty path with. */
export const MISSING_SKILL_NAME_TEXT = '缺少外部 Skill 名称';

export class QvSkillProvider {
  handles(path: unknown): boolean {
    const p = normalizeSkillPath(path);
    return isUnder(p, 'QV') || QV_SIDE_FOLDERS.some((folder) => isUnder(p, folder));
  }

  manifest(): Promise<PackManifestInfo> {
    return invoke('qv_manifest');
  }

  list(path: unknown = ''): Promise<SkillDirEntry[]> {
    return invoke('qv_list_dir', { path: String(path ?? '') });
  }

  async read(path: unknown, offset = 0, maxChars = DEFAULT_WINDOW): Promise<TextWindow> {
    const window = await invoke('qv_read_file', { path: String(path ?? ''), offset, maxChars });
    // The host names the pack's top folder; the library addresses it as "QV".
    if (typeof window.path === 'string' && isUnder(window.path, ROOT_LABEL)) {
      window.path = 'QV' + window.path.slice(ROOT_LABEL.length);
    }
    return window;
  }

  exists(path: unknown): Promise<boolean> {
    return invoke('qv_exists', { path: String(path ?? '') });
  }

  reload(): Promise<unknown> {
    return invoke('qv_reload');
  }
}

export class VelmorSkillProvider {
  handles(path: unknown): boolean {
    const p = normalizeSkillPath(path);
    return isUnder(p, 'VLR') || isUnder(p, VELMOR_SIDE_FOLDER);
  }

  /** The path inside the pack: "VLR" is its root. */
  rel(path: unknown): string {
    const p = normalizeSkillPath(path);
    if (p === 'VLR') return '';
    return p.startsWith('VLR/') ? p.slice(4) : p;
  }

  list(path: unknown = ''): Promise<SkillDirEntry[]> {
    return invoke('velmor_list_dir', { path: this.rel(path) });
  }

  async read(path: unknown, offset = 0, maxChars = DEFAULT_WINDOW): Promise<TextWindow> {
    const rel = this.rel(path);
    const window = await invoke('velmor_read_file', { path: rel, offset, maxChars });
    window.path = isUnder(rel, VELMOR_SIDE_FOLDER) ? rel : rel ? 'VLR/' + rel : 'VLR';
    return window;
  }

  exists(path: unknown): Promise<boolean> {
    return invoke('velmor_exists', { path: this.rel(path) });
  }
}

export class FolderSkillProvider {
  readonly root: string;
  readonly source: string;
  readonly writable: boolean;
  readonly providerKey: string;

  constructor(root: SkillRoot) {
    this.root = root.path;
    this.source = root.source;
    this.writable = root.writable;
    this.providerKey = root.source + ':' + root.path;
  }

  /**
   * A read-only root is entered through one skill's own folder, which becomes
   * the sandbox root of the file commands.
   */
  scoped(p: string): { root: string; rel: string } {
    const pieces = p.split('/').filter((piece) => piece !== '');
    if (pieces.length === 0) throw new Error(MISSING_SKILL_NAME_TEXT);
    assertSkillScopedPath(p);
    const base = this.root.replace(/[/\\]+$/, '');
    return { root: base + '/' + pieces[0], rel: pieces.slice(1).join('/') };
  }

  list(path: unknown = ''): Promise<SkillDirEntry[]> {
    const p = normalizeSkillPath(path);
    if (!this.writable && p) return invoke('fs_list_dir', this.scoped(p));
    return invoke('fs_list_dir', { root: this.root, rel: p });
  }

  async read(path: unknown, offset = 0, maxChars = DEFAULT_WINDOW): Promise<TextWindow> {
    const p = normalizeSkillPath(path);
    const where = this.writable ? { root: this.root, rel: p } : this.scoped(p);
    const text = await invoke('fs_read_text', where);
    const window = sliceTextWindow(text, offset, maxChars);
    window.path = p;
    return window;
  }
}
