// One tree over every skill source: QV pack, velmor pack and the folder
// providers of the skill roots. A repository is short-lived: callers build a
// new one from fresh roots for each task; it keeps no cache of its own.
import { isNotFound } from '@/pipeline/failures';
import {
  DEFAULT_WINDOW,
  QV_PACKAGE_ID,
  QV_PROVIDER_KEY,
  QV_SIDE_FOLDERS,
  ROOT_LABEL,
  type TextWindow,
  VELMOR_PROVIDER_KEY,
  joinSkillPath,
  normalizeSkillPath,
} from './paths';
import {
  FolderSkillProvider,
  QvSkillProvider,
  type SkillDirEntry,
  type SkillRoot,
  VelmorSkillProvider,
} from './providers';

export interface SkillPackageHandle {
  skillPackageId: string;
  providerKey: string;
  packageRoot: string;
}

export interface SkillRepositoryOptions {
  reloadProtectedOnRefresh?: boolean;
}

export const PATH_MISSING_TEXT = '技能路径不存在';
export const FILE_MISSING_TEXT = '技能文件不存在';

export class SkillRepository {
  readonly protected = new QvSkillProvider();
  readonly velmor = new VelmorSkillProvider();
  providers: FolderSkillProvider[] = [];
  roots: SkillRoot[];
  readonly enabledSystemSkills: Set<string> | undefined;
  readonly reloadProtectedOnRefresh: boolean;

  constructor(roots: SkillRoot[], enabledSystemSkills?: readonly string[], options: SkillRepositoryOptions = {}) {
    this.roots = roots;
    this.enabledSystemSkills = enabledSystemSkills ? new Set(enabledSystemSkills) : undefined;
    this.reloadProtectedOnRefresh = options.reloadProtectedOnRefresh === true;
    this.rebuild();
  }

  private rebuild(): void {
    this.providers = this.roots.filter((root) => root.available).map((root) => new FolderSkillProvider(root));
  }

  async refresh(roots?: SkillRoot[]): Promise<void> {
    if (this.reloadProtectedOnRefresh) await this.protected.reload();
    if (roots) this.roots = roots;
    this.rebuild();
  }

  providerEnabled(provider: FolderSkillProvider, path: unknown): boolean {
    if (provider.writable || !this.enabledSystemSkills) return true;
    const first = normalizeSkillPath(path).split('/')[0] ?? '';
    return first !== '' && this.enabledSystemSkills.has(provider.source + ':' + first);
  }

  /** The first success over the enabled folder providers; not-found failures pass on. */
  private async firstOf<T>(p: string, run: (provider: FolderSkillProvider) => Promise<T>, none: string): Promise<T> {
    let last: unknown = null;
    for (const provider of this.providers) {
      if (!this.providerEnabled(provider, p)) continue;
      try {
        return await run(provider);
      } catch (error) {
        if (!isNotFound(error)) throw error;
        last = error;
      }
    }
    throw last ?? new Error(none);
  }

  async list(path: unknown = ''): Promise<SkillDirEntry[]> {
    const p = normalizeSkillPath(path);
    if (this.protected.handles(p)) return this.protected.list(p);
    if (this.velmor.handles(p)) return this.velmor.list(p);
    if (p) return this.firstOf(p, (provider) => provider.list(p), PATH_MISSING_TEXT);

    const side = await this.listCoPackagedRoots();
    const out: SkillDirEntry[] = [{ name: 'QV', is_dir: true }, ...side.map((name) => ({ name, is_dir: true }))];
    const taken = new Set<string>(['QV', ROOT_LABEL, ...side]);
    for (const provider of this.providers) {
      for (const entry of await this.topEntries(provider)) {
        if (taken.has(entry.name) || !this.providerEnabled(provider, entry.name)) continue;
        taken.add(entry.name);
        out.push({ ...entry, source: provider.source, writable: provider.writable });
      }
    }
    return out;
  }

  async read(path: unknown, offset = 0, maxChars = DEFAULT_WINDOW): Promise<TextWindow> {
    const p = normalizeSkillPath(path);
    if (this.protected.handles(p)) return this.protected.read(p, offset, maxChars);
    if (this.velmor.handles(p)) return this.velmor.read(p, offset, maxChars);
    return this.firstOf(p, (provider) => provider.read(p, offset, maxChars), FILE_MISSING_TEXT);
  }

  /** A provider's top-level entries; none when its root is missing. */
  private async topEntries(provider: FolderSkillProvider): Promise<SkillDirEntry[]> {
    try {
      return await provider.list('');
    } catch (error) {
      if (isNotFound(error)) return [];
      throw error;
    }
  }

  /** The QV side folders present in the pack, in their fixed order. */
  async listCoPackagedRoots(): Promise<string[]> {
    const found = await Promise.all(
      QV_SIDE_FOLDERS.map((folder) => this.protected.exists(folder).then((yes) => yes === true, () => false)),
    );
    return QV_SIDE_FOLDERS.filter((_, i) => found[i]);
  }

  async listEnabledPackages(): Promise<SkillPackageHandle[]> {
    const handles: SkillPackageHandle[] = [
      { skillPackageId: QV_PACKAGE_ID, providerKey: QV_PROVIDER_KEY, packageRoot: '' },
    ];
    const add = (handle: SkillPackageHandle): void => {
      const same = handles.find((h) => h.skillPackageId === handle.skillPackageId);
      if (!same) {
        handles.push(handle);
        return;
      }
      if (same.providerKey === handle.providerKey) return;
      throw new Error(
        '技能包句柄冲突：skillPackageId=' +
          handle.skillPackageId +
          ' 同时来自 ' +
          same.providerKey +
          ' 与 ' +
          handle.providerKey +
          '，无法定向区分。',
      );
    };
    for (const provider of this.providers) {
      for (const entry of await this.topEntries(provider)) {
        if (!entry.is_dir || entry.name === 'QV' || entry.name === ROOT_LABEL) continue;
        if (!this.providerEnabled(provider, entry.name)) continue;
        add({ skillPackageId: provider.source + ':' + entry.name, providerKey: provider.providerKey, packageRoot: entry.name });
      }
    }
    return handles;
  }

  requireProvider(handle: SkillPackageHandle): FolderSkillProvider {
    const provider = this.providers.find((p) => p.providerKey === handle.providerKey);
    if (!provider) throw new Error('技能包句柄的 provider 不存在：' + handle.providerKey);
    return provider;
  }

  async listInPackage(handle: SkillPackageHandle, path: unknown = ''): Promise<SkillDirEntry[]> {
    const p = normalizeSkillPath(path);
    if (handle.providerKey === QV_PROVIDER_KEY) return this.protected.list(p);
    if (handle.providerKey === VELMOR_PROVIDER_KEY) return this.velmor.list(p);
    return this.requireProvider(handle).list(joinSkillPath(handle.packageRoot, p));
  }

  async readInPackage(handle: SkillPackageHandle, path: unknown, offset = 0, maxChars = DEFAULT_WINDOW): Promise<TextWindow> {
    const p = normalizeSkillPath(path);
    if (handle.providerKey === QV_PROVIDER_KEY) return this.protected.read(p, offset, maxChars);
    if (handle.providerKey === VELMOR_PROVIDER_KEY) return this.velmor.read(p, offset, maxChars);
    return this.requireProvider(handle).read(joinSkillPath(handle.packageRoot, p), offset, maxChars);
  }
}

const FRONT_MATTER = /^\uFEFF?---\s*\r?\n([\s\S]*?)\r?\n---/;
const DESCRIPTION_LINE = /(?:^|\n)[ \t]*description[ \t]*:[ \t]*(.+)/i;

/** The block between the opening and closing "---" at the very start, or null. */
export function frontMatterBlock(text: string): string | null {
  const m = FRONT_MATTER.exec(text);
  return m ? m[1]! : null;
}

export function stripQuotes(value: string): string {
  return value.trim().replace(/^['"]/, '').replace(/['"]$/, '').trim();
}

/** The one-line description of a skill document's front matter, or empty. */
export function frontMatterDescription(text: string): string {
  if (!text) return '';
  const block = frontMatterBlock(text);
  if (block === null) return '';
  const m = DESCRIPTION_LINE.exec(block);
  return m ? stripQuotes(m[1]!) : '';
}
