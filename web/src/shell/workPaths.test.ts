import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { currentTransport, setTransport } from '@/host';
import { MemoryHost } from '@tests/support/host/memoryHost';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { normalizeAppConfig } from './appConfig';
import { setRuntimeConfig } from './runtimeConfig';
import {
  externalRoots,
  getExternalEntryById,
  getExternalRoot,
  initExternalRoots,
  removeExternalRoot,
  resetExternalRootsForTest,
  setExternalRoot,
} from './externalRoots';
import {
  dataRoot,
  healArchivedAbsPath,
  lineRoot,
  logsRoot,
  migrateDraftsToHidden,
  resetWorkPathsForTest,
  sessionsRoot,
  setDraftNames,
  setProjectLines,
  workRoot,
} from './workPaths';

beforeEach(() => {
  localStorage.clear();
  resetExternalRootsForTest();
  resetWorkPathsForTest();
});

describe('work data paths in the host', () => {
  const fx = useTestHost({ scope: 'file' });
  /** The works root below the configured archive root. */
  let works = '';
  beforeEach(() => {
    const archive = path.join(fx.dir, 'archive');
    works = path.join(archive, 'skill-data');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  });
  const rootsFile = () => path.join(works, '.workspace', 'roots.json');

  it('resolves works by external root, draft, published line, else palvo', async () => {
    await setExternalRoot('外部作品', '/media/disk/外部作品', 'p-ext');
    setDraftNames(['外部作品', '草稿', '']);
    setProjectLines([
      { name: '漫画', line: 'comic' },
      { name: '短剧', line: 'drama' },
      { name: '怪线', line: 'Palvo' },
    ]);
    expect(await workRoot('外部作品')).toBe('/media/disk/外部作品');
    expect(await workRoot('草稿')).toBe(`${works}/.drafts/草稿`);
    expect(await workRoot('漫画')).toBe(`${works}/.comic/漫画`);
    expect(await workRoot('怪线', false)).toBe(`${works}/.palvo/怪线`);
    expect(existsSync(`${works}/.palvo/怪线`)).toBe(false);

    // A later publication replaces palvo/comic/ecom entries; drama entries survive.
    setProjectLines([{ name: '电商', line: 'ecom' }]);
    expect(await workRoot('漫画', false)).toBe(`${works}/.palvo/漫画`);
    expect(await workRoot('短剧', false)).toBe(`${works}/.drama/短剧`);
    expect(await lineRoot('ecom', '电商')).toBe(`${works}/.ecom/电商`);
  });

  it('answers the works root, sessions and logs folders', async () => {
    expect(await sessionsRoot()).toBe(`${works}/.sessions`);
    expect(await logsRoot()).toBe(`${works}/.logs`);
    expect(await dataRoot()).toBe(works);
  });

  it('strips a trailing separator after ".sessions" from the works root', async () => {
    setTransport(new MemoryHost(currentTransport()).handle('ws_default_root', () => 'D:\\Works\\skill-data\\.sessions\\'));
    expect(await dataRoot()).toBe('D:\\Works\\skill-data');
  });

  it('passes the host error on when a work folder cannot be made', async () => {
    // A file where the drafts folder must go.
    mkdirSync(works, { recursive: true });
    writeFileSync(`${works}/.drafts`, '');
    setDraftNames(['草稿']);
    await expect(workRoot('草稿')).rejects.toMatch(/\(os error \d+\)$/);
  });

  describe('healArchivedAbsPath', () => {
    beforeEach(() => {
      mkdirSync(`${works}/.comic/旧作`, { recursive: true });
      mkdirSync(`${works}/.palvo/两处`, { recursive: true });
      mkdirSync(`${works}/.comic/两处`, { recursive: true });
      mkdirSync(`${works}/直接`, { recursive: true });
    });

    it.each([
      ['a work found only in a line folder moves into it', '旧作', '.comic/旧作'],
      ['the first line folder that holds it wins', '两处', '.palvo/两处'],
      ['a work directly under skill-data stays', '直接', '直接'],
      ['an unknown work stays', '不存在', '不存在'],
      ['a hidden name stays', '.drafts', '.drafts'],
    ])('%s', async (_name, component, expected) => {
      expect(await healArchivedAbsPath(`${works}/${component}`)).toBe(`${works}/${expected}`);
    });

    it('reads backslashes and trailing separators, and leaves deeper paths alone', async () => {
      const windowsForm = `${works.replace(/\//g, '\\')}\\旧作\\`;
      expect(await healArchivedAbsPath(windowsForm)).toBe(`${works}/.comic/旧作`);
      expect(await healArchivedAbsPath(`${works}/旧作/assets`)).toBe(`${works}/旧作/assets`);
      expect(await healArchivedAbsPath('')).toBe('');
    });
  });

  it('moves old drafts into .drafts, leaving names whose target exists', async () => {
    mkdirSync(`${works}/稿一`, { recursive: true });
    writeFileSync(`${works}/稿一/project.json`, '{"id":"d1"}');
    mkdirSync(`${works}/稿二`, { recursive: true });
    mkdirSync(`${works}/.drafts/稿二`, { recursive: true });
    await migrateDraftsToHidden(['稿一', '稿二', '', '没有']);
    expect(readFileSync(`${works}/.drafts/稿一/project.json`, 'utf8')).toBe('{"id":"d1"}');
    expect(existsSync(`${works}/稿一`)).toBe(false);
    expect(existsSync(`${works}/稿二`)).toBe(true);
  });

  describe('external roots', () => {
    const writeRoots = (value: unknown) => {
      mkdirSync(path.dirname(rootsFile()), { recursive: true });
      writeFileSync(rootsFile(), JSON.stringify(value));
    };

    it('lets roots.json win, also when it holds an empty list', async () => {
      localStorage.setItem('palvo_external_roots', JSON.stringify({ A: '/x/A' }));
      writeRoots([]);
      await initExternalRoots();
      expect(externalRoots()).toEqual([]);
    });

    it('seeds a missing roots.json from local storage, without ids', async () => {
      localStorage.setItem('palvo_external_roots', JSON.stringify({ A: '/x/A', '': '/x/none', B: '' }));
      await initExternalRoots();
      expect(externalRoots()).toEqual([{ name: 'A', path: '/x/A' }]);
      expect(readFileSync(rootsFile(), 'utf8')).toBe(JSON.stringify([{ name: 'A', path: '/x/A' }], null, 2));
    });

    it('drops entries without a text path and keeps every key of the others', async () => {
      writeRoots([
        { id: 'p1', name: 'A', path: '/x/A', addedBy: 'v2' },
        { id: 'p2', name: 'B' },
        'junk',
      ]);
      await initExternalRoots();
      expect(externalRoots()).toEqual([{ id: 'p1', name: 'A', path: '/x/A', addedBy: 'v2' }]);
    });

    it('updates an existing root in place and stores the list in both places', async () => {
      writeRoots([
        { id: 'p1', name: 'A', path: '/x/A', addedBy: 'v2' },
        { name: 'B', path: '/x/B' },
      ]);
      await initExternalRoots();
      const stored = setExternalRoot('A', '/y/A');
      expect(getExternalRoot('A')).toBe('/y/A');
      await stored;
      await setExternalRoot('B', '/x/B', 'p2');
      await setExternalRoot('C', '/x/C');
      await removeExternalRoot('nothing');
      const expected = [
        { id: 'p1', name: 'A', path: '/y/A', addedBy: 'v2' },
        { name: 'B', path: '/x/B', id: 'p2' },
        { name: 'C', path: '/x/C' },
      ];
      expect(JSON.parse(readFileSync(rootsFile(), 'utf8'))).toEqual(expected);
      expect(JSON.parse(localStorage.getItem('palvo_external_roots')!)).toEqual({ A: '/y/A', B: '/x/B', C: '/x/C' });
      expect(getExternalEntryById('p2')?.name).toBe('B');
      await removeExternalRoot('A');
      expect(JSON.parse(readFileSync(rootsFile(), 'utf8')).map((r: { name: string }) => r.name)).toEqual(['B', 'C']);
    });

    it('keeps roots.json in step with the last change when changes come quickly', async () => {
      await initExternalRoots();
      const writes = [setExternalRoot('A', '/1'), setExternalRoot('A', '/2'), setExternalRoot('A', '/3')];
      await Promise.all(writes);
      expect(JSON.parse(readFileSync(rootsFile(), 'utf8'))).toEqual([{ name: 'A', path: '/3' }]);
    });

    it('falls back to local storage when roots.json cannot be written', async () => {
      // A folder where roots.json must go.
      mkdirSync(rootsFile(), { recursive: true });
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      await initExternalRoots();
      await setExternalRoot('A', '/x/A');
      expect(warn).toHaveBeenCalledWith('[external-roots] roots.json 落盘失败（localStorage 已冗余兜底）', expect.any(String));
      expect(JSON.parse(localStorage.getItem('palvo_external_roots')!)).toEqual({ A: '/x/A' });
      warn.mockRestore();
    });
  });
});

describe('work data paths in a plain browser', () => {
  beforeEach(() => setTransport(null));

  it('answers "browser" for every path and touches nothing', async () => {
    localStorage.setItem('palvo_external_roots', JSON.stringify({ A: '/x/A' }));
    await initExternalRoots();
    expect(getExternalRoot('A')).toBe('/x/A');
    for (const p of [workRoot('B'), lineRoot('comic', 'B'), sessionsRoot(), dataRoot(), logsRoot()]) {
      expect(await p).toBe('browser');
    }
    expect(await healArchivedAbsPath('/a/skill-data/x')).toBe('/a/skill-data/x');
  });
});
