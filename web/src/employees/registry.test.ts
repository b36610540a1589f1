import { describe, expect, it } from 'vitest';
import { SkillRepository } from '@/skills/repository';
import { useSkillsHost, writeTree } from '@tests/support/fixtures/skillsFixture';
import type { TextWindow } from '@/skills/paths';
import {
  EmployeeCatalog,
  type EmployeeRepository,
  EmployeeRegistry,
  type RegisteredEmployee,
  employeeBundleSkillPath,
  employeeKey,
  employeeOptionLabel,
  employeeStyleCategory,
  loadBundleTemplate,
  parseEmployeeKey,
  platformFits,
  platformOptions,
  resolveEmployeePath,
  resolveEmployeeRef,
  selectableEmployees,
  styleFitsEmployee,
  validateRegistration,
} from '.';
import { bundleText, registration, staged, writeEmployee } from '@tests/support/fixtures/employeesFixture';

describe('registration schema', () => {
  it('accepts a bundle and a staged registration and refuses the mixed and broken ones', () => {
    expect(validateRegistration(registration()).valid).toBe(true);
    expect(validateRegistration(staged()).valid).toBe(true);
    const both = validateRegistration({ ...staged(), bundle_template: 'x.md' });
    expect(both.valid).toBe(false);
    expect(both.errors.map((e) => e.keyword)).toContain('oneOf');
    const unknown = validateRegistration(registration({ extra: 1 }));
    expect(unknown.errors[0]!.message).toBe('/ 含未知字段 extra');
    const mismatch = validateRegistration(registration({ selectable: false }));
    expect(mismatch.errors.map((e) => `${e.instancePath} ${e.keyword}`)).toEqual(
      expect.arrayContaining(['/selectable const', '/ if']),
    );
    expect(validateRegistration(registration({ id: 'Bad_Id' })).errors[0]!.message).toMatch(/^\/id must match pattern .* \(pattern\)$/);
  });

  it('reports a delivery conflict in stages with "not" at /stages and "if" at /', () => {
    const check = validateRegistration(staged({ stages: { image_prompt: ['s/video.md'] }, compile_order: ['s/video.md'] }));
    const pairs = check.errors.map((e) => [e.instancePath, e.keyword]);
    expect(pairs).toContainEqual(['/stages', 'not']);
    expect(pairs).toContainEqual(['/', 'if']);
  });
});

describe('lexical employee paths', () => {
  it.each([
    ['a.md', 'a.md'],
    ['./s/../a.md', 'a.md'],
    ['s\\t\\..\\a.md', 's/a.md'],
    ['s/../../a.md', null],
    ['../a.md', null],
    ['/etc/x.md', null],
    ['C:/x.md', null],
    ['\\\\host\\x.md', null],
    ['a\0b', null],
    ['', null],
    ['s/..', null],
  ])('%j resolves to %j', (raw, want) => {
    const r = resolveEmployeePath(raw);
    expect(r.escape === null ? r.path : null).toBe(want);
  });
});

describe('EmployeeRegistry over the real host', () => {
  const fx = useSkillsHost();
  const scan = async () => new EmployeeRegistry(new SkillRepository(await fx.roots(false))).scan();
  const appErrors = <T extends { skillPackageId: string }>(errors: readonly T[]) => errors.filter((e) => e.skillPackageId.startsWith('app:'));

  it('lists the seven built-in employees without errors, each with a loadable whole template', async () => {
    const repo = new SkillRepository(await fx.roots(false));
    const result = await new EmployeeCatalog(repo).refresh();
    expect(result.errors).toEqual([]);
    expect(result.employees.map((e) => e.employeeId).sort()).toEqual([
      'comic-grid-panels',
      'ecom-video-general',
      'h3-all-purpose-general',
      'h3-all-purpose-rhythm-lab',
      'jimeng-all-purpose-general',
      'narration-voiceover-general',
      'tiaoman-webtoon',
    ]);
    expect(Object.isFrozen(result.employees)).toBe(true);
    for (const e of result.employees) {
      const t = await loadBundleTemplate(repo, e);
      expect(t.contract.delivery).toBe(e.registration.delivery);
    }
    const h3 = result.employees.find((e) => e.employeeId === 'h3-all-purpose-general')!;
    expect(employeeBundleSkillPath(h3)).toBe('QV/references/4-视觉部/员工/h3-all-purpose-general/整份模板.md');
  });

  it('validates folders: Latin names, conflicts, bad JSON, missing files, duplicates, nesting and depth', async () => {
    const root = await fx.appRoot();
    writeEmployee(root, 'pk/writer', registration({ id: 'writer', display_name: 'Writer' }), { '整份模板.md': bundleText('writer') });
    writeEmployee(root, 'pk/conflict', staged({ id: 'conflict', stages: { image_prompt: ['s/video.md'] }, compile_order: ['s/video.md'] }), {
      's/video.md': 'x',
    });
    writeEmployee(root, 'pk/broken', '{ nope');
    writeEmployee(root, 'pk/nofile', registration({ id: 'nofile' }));
    writeEmployee(root, 'pk/escape', registration({ id: 'escape', bundle_template: 'a/../../x.md' }));
    writeEmployee(root, 'pk/inside', registration({ id: 'inside', bundle_template: 'a/../整份模板.md' }), { '整份模板.md': bundleText('inside') });
    // The walk follows the listing: pk/dup2 is met before pk/nest/deeper/dup1.
    writeEmployee(root, 'pk/nest/deeper/dup1', registration({ id: 'dup' }), { '整份模板.md': bundleText('dup') });
    writeEmployee(root, 'pk/dup2', registration({ id: 'dup' }), { '整份模板.md': bundleText('dup') });
    writeEmployee(root, 'pk/stagedbad', staged({ id: 'stagedbad', compile_order: ['s/plan.md', 's/video.md', 's/extra.md'] }), {
      's/plan.md': 'p',
      's/video.md': 'v',
    });
    // An employee inside an employee folder is never found; a SKILL.md-only folder is descended into.
    writeEmployee(root, 'pk/inside/inner', registration({ id: 'inner' }), { '整份模板.md': bundleText('inner') });
    writeTree(root, { 'pk/plain/SKILL.md': 'x' });
    writeEmployee(root, 'pk/plain/under', registration({ id: 'under' }), { '整份模板.md': bundleText('under') });
    const deep = Array.from({ length: 33 }, (_, i) => 'd' + i).join('/');
    writeEmployee(root, 'pk/' + deep, registration({ id: 'deep' }), { '整份模板.md': bundleText('deep') });
    const shallow = Array.from({ length: 31 }, (_, i) => 'd' + i).join('/');
    writeEmployee(root, 'pk/' + shallow + '/ok', registration({ id: 'shallow' }), { '整份模板.md': bundleText('shallow') });

    const result = await scan();
    const codes = appErrors(result.errors).map((e) => `${e.code} ${e.employee}`);
    expect(codes.sort()).toEqual(
      [
        'DISPLAY_NAME_NOT_CHINESE writer',
        'VIDEO_ONLY_IMAGE_STAGE conflict',
        'INVALID_JSON broken',
        'BUNDLE_FILE_NOT_FOUND nofile',
        'BUNDLE_PATH_OUTSIDE_EMPLOYEE escape',
        'DUPLICATE_ID dup',
        'COMPILE_FILE_NOT_IN_STAGES stagedbad',
        'COMPILE_FILE_NOT_FOUND stagedbad',
      ].sort(),
    );
    const msg = (code: string) => result.errors.find((e) => e.code === code)!.message;
    expect(msg('DISPLAY_NAME_NOT_CHINESE')).toBe('[writer] display_name 必须使用中文显示名，当前为 Writer。');
    expect(msg('VIDEO_ONLY_IMAGE_STAGE')).toBe('[conflict] delivery=video-only（纯视频）不得声明阶段 image_prompt。');
    expect(msg('DUPLICATE_ID')).toBe('技能包 app:pk 内员工 id=dup 重复：dup2 与 dup1。');
    expect(msg('COMPILE_FILE_NOT_FOUND')).toBe('[stagedbad] compile_order 装配文件 s/extra.md 不存在。');
    const ids = result.employees.filter((e) => e.skillPackageId === 'app:pk').map((e) => e.employeeId);
    expect(ids.sort()).toEqual(['inside', 'shallow', 'under']);
  });

  it('reads a registration through repeated pages and stops a reader that does not move forward', async () => {
    const reg = JSON.stringify(registration());
    const handle = { skillPackageId: 'mem:p', providerKey: 'mem', packageRoot: '' };
    let reads = 0;
    const repo: EmployeeRepository = {
      listEnabledPackages: async () => [handle],
      listInPackage: async (_h, p) =>
        p === '' ? [{ name: 'emp', is_dir: true }] : [{ name: 'SKILL.md', is_dir: false }, { name: '员工注册.json', is_dir: false }, { name: '整份模板.md', is_dir: false }],
      readInPackage: async (_h, p, offset = 0, max = 7): Promise<TextWindow> => {
        reads++;
        const text = p.endsWith('.json') ? reg : bundleText('emp-a');
        const end = Math.min(text.length, offset + max);
        return { content: text.slice(offset, end), path: p, offset, truncated: end < text.length, totalChars: text.length, nextOffset: end < text.length ? end : null };
      },
    };
    const result = await new EmployeeRegistry(repo).scan();
    expect(result.errors).toEqual([]);
    expect(result.employees.map((e) => e.employeeId)).toEqual(['emp-a']);
    expect(reads).toBeGreaterThan(reg.length / 7);
    // Pages of the loaders that never move forward stop with the offset message.
    const stuck: EmployeeRepository = {
      ...repo,
      readInPackage: async (h, p, offset = 0, max) =>
        max === 65_536 ? { content: 'x', path: p, offset, truncated: true, totalChars: 9, nextOffset: 0 } : repo.readInPackage(h, p, offset, max),
    };
    await expect(loadBundleTemplate(stuck, { skillPackageId: 'mem:p', employeeId: 'emp-a' })).rejects.toThrow(
      '整份模板无法读取：emp-a/整份模板.md（整份模板分页未前进：整份模板.md）',
    );
  });
});

function emp(id: string, over: Record<string, unknown> = {}, pkg = 'app:p'): RegisteredEmployee {
  const reg = registration({ id, ...over }) as unknown as RegisteredEmployee['registration'];
  return {
    skillPackageId: pkg,
    employeeId: id,
    displayName: reg.display_name,
    handle: { skillPackageId: pkg, providerKey: 'x', packageRoot: '' },
    employeeDir: 'emp/' + id,
    registration: reg,
  };
}

describe('selection functions', () => {
  const list = [
    emp('video-b', { display_name: '乙', sort_order: 20 }),
    emp('video-a', { display_name: '甲', sort_order: 20 }),
    emp('first', { display_name: '丙', sort_order: 5 }),
    emp('ad', { department: '广告部' }),
    emp('pic', { group: '图片组', catalog: 'image-prompt', delivery: 'image-only' }),
    emp('narr', { generation_type: 'narration-voiceover' }),
    emp('hidden', { selectable: false, invocation: 'manual' }),
  ];
  it.each([
    [{ productType: 'palvo', sourceKind: 'novel' }, ['first', 'video-a', 'video-b']],
    [{ productType: 'palvo', sourceKind: 'narration' }, ['narr']],
    [{ productType: 'comic' }, ['pic']],
    [{ productType: 'ecom' }, ['ad']],
  ])('offers for %j', (work, want) => {
    expect(selectableEmployees(list, work).map((e) => e.employeeId)).toEqual(want);
  });

  it('keys, references, labels, categories and platforms', () => {
    expect(employeeKey({ skillPackageId: 'a' })).toBe('');
    expect(parseEmployeeKey('["a","b","c"]')).toBeUndefined();
    expect(parseEmployeeKey(employeeKey({ skillPackageId: 'a', employeeId: 'b' }))).toEqual({ skillPackageId: 'a', employeeId: 'b' });
    expect(resolveEmployeeRef({ skillPackageId: 'app:p', employeeId: 'gone' }, list).status).toBe('missing');
    const twin = [emp('x', { label_note: '默认推荐' }, 'app:one'), emp('y', {}, 'agents:two')];
    expect(employeeOptionLabel(twin[0]!, twin)).toBe('测试员工（默认推荐）（one）');
    expect(employeeOptionLabel(twin[1]!, twin)).toBe('测试员工（two）');
    const locked = emp('l', { style: '写实', styleCategory: 'CG写实' });
    expect(employeeStyleCategory(locked)).toBe('3D');
    expect(styleFitsEmployee(locked, '二次元', [{ label: '二次元', category: '2D' }])).toBe(false);
    expect(styleFitsEmployee(locked, '', [])).toBe(true);
    expect(platformOptions([emp('m', { platform: 'minimax' }), emp('j'), emp('p', { platform: 'project' })])).toEqual([
      { id: 'jimeng', label: '即梦平台' },
      { id: 'minimax', label: 'MiniMax_H3' },
    ]);
    expect(platformFits(emp('p', { platform: 'project' }), ' ')).toBe(false);
    expect(platformFits(emp('j'), 'minimax')).toBe(false);
    expect(platformFits(emp('i', { delivery: 'image-only' }), 'minimax')).toBe(true);
  });

  it('builds the bundle skill path only for a clean Markdown template', () => {
    const e = emp('b', { bundle_template: 'sub\\T.MD' });
    expect(employeeBundleSkillPath(e)).toBe('p/emp/b/sub/T.MD');
    expect(employeeBundleSkillPath(emp('c', { bundle_template: 'a/../t.md' }))).toBe('');
    expect(employeeBundleSkillPath(emp('d', { bundle_template: 't.txt' }))).toBe('');
  });
});
