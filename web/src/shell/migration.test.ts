import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useTestHost } from '@tests/support/host/testHostFixture';
import { resetExternalRootsForTest } from './externalRoots';
import { resetWorkPathsForTest } from './workPaths';
import { normalizeAppConfig } from './appConfig';
import { migrateLocalProjects, recordMediaKeys } from './migration';
import { type ProjectsAccess, setProjectsAccess } from './projectsAccess';
import { setRuntimeConfig } from './runtimeConfig';
import { resetToastsForTest, toastList } from './toasts';

describe('moving works kept in local storage to disk', () => {
  const fx = useTestHost({ scope: 'file' });
  let palvo = '';
  beforeEach(() => {
    localStorage.clear();
    resetToastsForTest();
    resetExternalRootsForTest();
    resetWorkPathsForTest();
    const archive = path.join(fx.dir, 'archive');
    palvo = path.join(archive, 'skill-data', '.palvo');
    setRuntimeConfig(normalizeAppConfig({ archiveRoot: archive }));
  });
  afterEach(() => setProjectsAccess(null));

  const keep = (id: string, name: string, record: unknown) => {
    const list = JSON.parse(localStorage.getItem('palvo_projects') ?? '[]') as unknown[];
    list.push({ id, name });
    localStorage.setItem('palvo_projects', JSON.stringify(list));
    localStorage.setItem(`palvo_proj_${id}`, typeof record === 'string' ? record : JSON.stringify(record));
  };

  it('writes each record once, keeps an existing project.json and marks the migration done', async () => {
    keep('a1', '雨夜', { id: 'a1', name: '雨夜', shots: [{ id: 's1', gridKey: '第1集/分镜图/镜001_1.png' }] });
    keep('b2', '旧作', { id: 'b2', name: '旧作', shots: [] });
    mkdirSync(path.join(palvo, '旧作'), { recursive: true });
    writeFileSync(path.join(palvo, '旧作', 'project.json'), '{"id":"b2","name":"旧作","newer":true}');
    const read: string[] = [];
    setProjectsAccess({
      blobGet: async (id: string, key: string) => {
        read.push(`${id}:${key}`);
        return null;
      },
    } as unknown as ProjectsAccess);

    expect(await migrateLocalProjects()).toEqual({ migrated: 2, failed: 0 });
    expect(readFileSync(path.join(palvo, '雨夜', 'project.json'), 'utf8')).toBe(
      '{"id":"a1","name":"雨夜","shots":[{"id":"s1","gridKey":"第1集/分镜图/镜001_1.png"}]}',
    );
    expect(readFileSync(path.join(palvo, '旧作', 'project.json'), 'utf8')).toBe('{"id":"b2","name":"旧作","newer":true}');
    expect(toastList.map((t) => [t.msg, t.type])).toEqual([['已迁移 2 个项目到磁盘存档', 'ok']]);
    expect(Number(localStorage.getItem('palvo_migrated_v2'))).toBeGreaterThan(0);
    await new Promise((r) => setTimeout(r, 20));
    expect(read).toEqual(['a1:第1集/分镜图/镜001_1.png']);
    // Done once: the next start does nothing.
    expect(await migrateLocalProjects()).toBeNull();
  });

  it('reports an unreadable record, leaves the marker unset and keeps the old entries', async () => {
    keep('ok', '好的', { id: 'ok', name: '好的' });
    keep('bad', '坏的', '{not json');
    keep('noid', '无编号', { name: '无编号' });
    expect(await migrateLocalProjects()).toEqual({ migrated: 1, failed: 2 });
    expect(toastList.map((t) => [t.msg, t.type])).toEqual([['项目迁移有 2 项失败，下次启动将重试（旧数据已保留）', 'err']]);
    expect(localStorage.getItem('palvo_migrated_v2')).toBeNull();
    expect(localStorage.getItem('palvo_proj_bad')).toBe('{not json');
    expect(existsSync(path.join(palvo, '好的', 'project.json'))).toBe(true);
  });

  it('counts one failure as one', async () => {
    keep('bad', '坏的', '[]');
    await migrateLocalProjects();
    expect(toastList[0]?.msg).toBe('项目迁移有 1 项失败，下次启动将重试（旧数据已保留）');
  });
});

describe('media keys of an old record', () => {
  it('lists every named key once and skips empty ones', () => {
    const record = {
      shots: [
        { gridKey: 'a.png', videoKey: 'v.mp4', gridKeys: ['a.png', 'b.png', ''], videoHist: [{ key: 'v.mp4' }, { key: 'w.mp4' }, {}] },
        { gridKey: '', videoKey: '' },
      ],
      assets: [{ imageKey: 'i.png', refKey: 'ref_1.png' }, { imageKey: '' }],
    };
    expect(recordMediaKeys(record)).toEqual(['a.png', 'v.mp4', 'b.png', 'w.mp4', 'i.png', 'ref_1.png']);
  });
});
