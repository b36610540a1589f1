// Vitest fixture for works tests: the real host in a temporary folder with
// an archive root of its own, fresh page state (local storage, stores, stale
// marks, toasts) for every test, and helpers to look at the works on disk.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach } from 'vitest';
import { useTestHost } from '@/host/testHostFixture';
import { normalizeAppConfig } from '@/shell/appConfig';
import { setRuntimeConfig } from '@/shell/runtimeConfig';
import { resetToastsForTest } from '@/shell/toasts';
import { resetExternalRootsForTest } from '@/shell/externalRoots';
import { resetMediaKeysForTest } from './media/mediaKeys';
import { loadProjectsIndex, resetProjectsDiskForTest } from './projectsDisk';
import { useProjectsStore } from './projectsStore';
import { resetWorkPathsForTest } from '@/shell/workPaths';

export function resetWorksState(): void {
  localStorage.clear();
  resetExternalRootsForTest();
  resetWorkPathsForTest();
  resetProjectsDiskForTest();
  resetMediaKeysForTest();
  resetToastsForTest();
  setActivePinia(createPinia());
}

export function useWorksHost() {
  const fx = useTestHost({ scope: 'file' });
  const state = { works: '' };
  beforeEach(() => {
    resetWorksState();
    const archive = path.join(fx.dir, 'archive');
    state.works = path.join(archive, 'skill-data');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  });
  return {
    fx,
    /** The works root (skill-data). */
    get works(): string {
      return state.works;
    },
    /** A work's folder in a line folder (default palvo). */
    workDir(name: string, line = 'palvo'): string {
      return path.join(state.works, `.${line}`, name);
    },
    readJson(file: string): Record<string, unknown> {
      return JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
    },
    writeFile(file: string, text: string): void {
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, text);
    },
    exists: existsSync,
    errorsLog(): string {
      const file = path.join(state.works, '.logs', 'errors.log');
      return existsSync(file) ? readFileSync(file, 'utf8') : '';
    },
  };
}

/**
 * The page reloaded over the same storage and disk: new stores, no stale
 * marks, backup clock or toasts; the list read back as the page would.
 */
export async function reopenPage() {
  setActivePinia(createPinia());
  resetProjectsDiskForTest();
  resetMediaKeysForTest();
  resetToastsForTest();
  const store = useProjectsStore();
  store.list = await loadProjectsIndex();
  return store;
}
