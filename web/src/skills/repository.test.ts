import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { isNotFound } from '@/pipeline/failures';
import { PATH_GUARD_TEXT } from './paths';
import { FolderSkillProvider, type SkillRoot } from './providers';
import { SkillRepository } from './repository';
import { skillDoc, useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';

describe('SkillRepository over the real host', () => {
  const fx = useSkillsHost();

  function homeRoot(folder: string): string {
    return path.join(fx.host.home, folder, 'skills');
  }

  it('lists QV, its side folders and the folder providers in root order, first name wins', async () => {
    writeTree(await fx.appRoot(), {
      'writer/SKILL.md': skillDoc('用户写作'),
      'QV/SKILL.md': skillDoc('冒名'),
      'Palvorium/SKILL.md': skillDoc('冒名'),
      'notes.md': '笔记',
    });
    writeTree(homeRoot('.agents'), { 'writer/SKILL.md': skillDoc('外部写作'), 'foo/SKILL.md': skillDoc('foo') });
    const repo = new SkillRepository(await fx.roots());
    const top = await repo.list('');
    expect(top.slice(0, 3)).toEqual([
      { name: 'QV', is_dir: true },
      { name: '_zlss', is_dir: true },
      { name: '_资产模版', is_dir: true },
    ]);
    const rest = top.slice(3).map((e) => [e.name, e.source, e.writable]);
    expect(rest).toEqual(
      expect.arrayContaining([
        ['writer', 'app', true],
        ['notes.md', 'app', true],
        ['foo', 'agents', false],
      ]),
    );
    expect(top.filter((e) => e.name === 'writer')).toHaveLength(1);
    expect(top.filter((e) => e.name === 'QV' || e.name === 'Palvorium')).toHaveLength(1);

    const packages = await repo.listEnabledPackages();
    expect(packages.map((p) => p.skillPackageId).sort()).toEqual(['agents:foo', 'agents:writer', 'app:writer', 'protected:QV']);
    expect(packages[0]!.skillPackageId).toBe('protected:QV');
    const agentsWriter = packages.find((p) => p.skillPackageId === 'agents:writer')!;
    expect((await repo.readInPackage(agentsWriter, 'SKILL.md')).content).toContain('外部写作');
    expect((await repo.read('writer/SKILL.md')).content).toContain('用户写作');
  });

  it('routes QV and velmor paths to the packs and names addressable paths', async () => {
    const repo = new SkillRepository(await fx.roots(false));
    const qv = await repo.read('QV/SKILL.md', 0, 50);
    expect(qv.path).toBe('QV/SKILL.md');
    expect(qv.truncated).toBe(true);
    expect((await repo.read(qv.path, qv.nextOffset!, 10)).offset).toBe(50);
    expect((await repo.list('QV/references')).some((e) => e.name === '2-编辑部' && e.is_dir)).toBe(true);
    expect((await repo.list('_zlss')).some((e) => e.name === '经验蒸馏技能.md')).toBe(true);

    expect((await repo.read('VLR/SKILL.md')).path).toBe('VLR/SKILL.md');
    expect((await repo.read('小说转剧/SKILL.md')).path).toBe('小说转剧/SKILL.md');
    expect((await repo.list('VLR')).some((e) => e.name === 'SKILL.md')).toBe(true);
    await expect(repo.read('QV/没有这个.md')).rejects.toSatisfy(isNotFound);

    // Package handles reach the packs without the enabled set.
    const qvPackage = { skillPackageId: 'protected:QV', providerKey: 'protected', packageRoot: '' };
    expect((await repo.listInPackage(qvPackage, 'QV')).some((e) => e.name === 'SKILL.md')).toBe(true);
    const velmor = { skillPackageId: 'velmor:VLR', providerKey: 'velmor', packageRoot: '' };
    expect((await repo.readInPackage(velmor, 'VLR/SKILL.md')).path).toBe('VLR/SKILL.md');
  });

  it('enables read-only skills one by one and never tries a disabled one', async () => {
    writeTree(homeRoot('.agents'), { 'foo/SKILL.md': skillDoc('foo'), 'bar/SKILL.md': skillDoc('bar') });
    const roots = await fx.roots();
    const some = new SkillRepository(roots, ['agents:foo']);
    const names = (await some.list('')).map((e) => e.name);
    expect(names).toContain('foo');
    expect(names).not.toContain('bar');
    fx.calls.length = 0;
    await expect(some.read('bar/SKILL.md')).rejects.toSatisfy(isNotFound);
    const barRead = fx.calls.filter((c) => c.command === 'fs_read_text' && String(c.args.root).endsWith('/bar'));
    expect(barRead).toHaveLength(0);
    expect((await some.listEnabledPackages()).map((p) => p.skillPackageId)).toEqual(['protected:QV', 'agents:foo']);

    const none = new SkillRepository(roots, []);
    expect((await none.list('')).map((e) => e.name)).not.toContain('foo');
    const all = new SkillRepository(roots);
    expect((await all.list('')).map((e) => e.name)).toEqual(expect.arrayContaining(['foo', 'bar']));
  });

  it('refuses two roots offering one package id from different providers', async () => {
    const a = path.join(fx.dir, 'a');
    const b = path.join(fx.dir, 'b');
    writeTree(a, { 'same/SKILL.md': skillDoc('a') });
    writeTree(b, { 'same/SKILL.md': skillDoc('b') });
    const roots: SkillRoot[] = [
      { path: a, source: 'agents', writable: false, available: true },
      { path: b, source: 'agents', writable: false, available: true },
    ];
    await expect(new SkillRepository(roots).listEnabledPackages()).rejects.toThrow(
      '技能包句柄冲突：skillPackageId=agents:same 同时来自 agents:' + a + ' 与 agents:' + b + '，无法定向区分。',
    );
    const gone = { skillPackageId: 'x:y', providerKey: 'x:/nowhere', packageRoot: 'y' };
    await expect(new SkillRepository(roots).readInPackage(gone, 'SKILL.md')).rejects.toThrow(
      '技能包句柄的 provider 不存在：x:/nowhere',
    );
  });

  it('keeps reads of a read-only root inside one skill folder, before any host call', async () => {
    writeTree(fx.dir, { 'secret.md': '机密', 'skills/foo/SKILL.md': skillDoc('foo') });
    const provider = new FolderSkillProvider({ path: path.join(fx.dir, 'skills'), source: 'agents', writable: false, available: true });
    for (const bad of ['../secret.md', './x.md', 'foo/../../secret.md', 'C:/x.md', 'foo/a:b.md']) {
      fx.calls.length = 0;
      await expect(provider.read(bad)).rejects.toThrow(PATH_GUARD_TEXT + bad);
      expect(fx.calls).toEqual([]);
    }
    await expect(provider.read('')).rejects.toThrow('缺少外部 Skill 名称');
    // The skill's own folder is the sandbox root.
    const ok = await provider.read('foo/SKILL.md');
    expect(ok.path).toBe('foo/SKILL.md');
    expect(fx.calls.at(-1)).toEqual({
      command: 'fs_read_text',
      args: { root: path.join(fx.dir, 'skills') + '/foo', rel: 'SKILL.md' },
    });
  });

  it('answers the host not-found texts of missing files and folders', async () => {
    const repo = new SkillRepository(await fx.roots(false));
    await expect(repo.read('nobody/SKILL.md')).rejects.toSatisfy(isNotFound);
    await expect(repo.list('nobody')).rejects.toSatisfy(isNotFound);
    const empty = new SkillRepository([]);
    await expect(empty.read('x.md')).rejects.toThrow('技能文件不存在');
    await expect(empty.list('x')).rejects.toThrow('技能路径不存在');
  });
});
